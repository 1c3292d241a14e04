// A caller's bytes through the telnet codec and the strict UTF-8 decoder,
// cut into reads where the input says. Nothing malformed may come out as a
// control character, the incremental decoder must agree with the one-shot
// one, and the codec never delivers more than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/line_transports.h"
#include "platform/telnet_codec.h"

namespace {

struct Collect : pc::TelnetSink {
    std::string data;
    void telnetToHost(const char*, std::size_t) override {}
    void telnetData(std::uint8_t byte) override { data.push_back(static_cast<char>(byte)); }
    void telnetBreak() override {}
};

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the read size.
    const std::size_t piece = 1 + bytes[0] % 64;
    ++bytes;
    --size;

    Collect sink;
    pc::TelnetCodec codec;
    check(codec.start(sink));
    for (std::size_t at = 0; at < size; at += piece) codec.receive(bytes + at, size - at < piece ? size - at : piece);
    check(sink.data.size() <= size);

    const auto* text = reinterpret_cast<const std::uint8_t*>(sink.data.data());
    pc::Utf8Decoder decoder;
    std::vector<std::uint32_t> incremental;
    std::size_t controlsIn = 0, controlsOut = 0;
    for (std::size_t i = 0; i < sink.data.size(); ++i) {
        if (text[i] < 0x20 || text[i] == 0x7F) ++controlsIn;
        std::uint32_t out[2];
        const int n = decoder.feed(text[i], out);
        for (int k = 0; k < n; ++k) {
            check(out[k] <= 0x10FFFF && (out[k] < 0xD800 || out[k] > 0xDFFF));
            if (out[k] < 0x20 || out[k] == 0x7F) ++controlsOut;
            check(pc::cp437OfTyped(out[k]) != 0 || out[k] == 0);
            incremental.push_back(out[k]);
        }
    }
    check(controlsOut == controlsIn);

    std::vector<std::uint32_t> oneShot;
    std::size_t at = 0;
    while (at < sink.data.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t used = pc::decodeUtf8(text + at, sink.data.size() - at, codePoint);
        if (used == 0) break;   // the text ends inside a sequence
        oneShot.push_back(codePoint);
        at += used;
    }
    check(oneShot == incremental);
    return 0;
}
