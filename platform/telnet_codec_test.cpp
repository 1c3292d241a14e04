// The telnet codec on its own: what the caller's bytes become, however the
// reads cut them.
#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Data and breaks share one string, so a break's place among the bytes around it is checked too.
// No scan case sends a literal '|', so the mark can't be mistaken for data.
struct Recorder : pc::TelnetSink {
    std::string data;     // '|' marks a break
    std::string toHost;
    void telnetToHost(const char* bytes, std::size_t n) override { toHost.append(bytes, n); }
    void telnetData(std::uint8_t byte) override { data.push_back(static_cast<char>(byte)); }
    void telnetBreak() override { data.push_back('|'); }
};

struct ScanCase {
    const char* name;
    std::string in;
    std::string data;
};

// A std::string, so that + joins it to literals. It must stay above SCAN_CASES, whose initialisers
// read it: within one source file such objects are built in order.
const std::string IAC = "\xFF";
// Literals are split where a hex digit follows an escape, since "\xF3cd" would read as one
// overlong escape. In the DO case the second FFh is the option number, leaving "ab" as data; taken
// as a new IAC, it would swallow the 'a' as a command.
const ScanCase SCAN_CASES[] = {
    {"escaped FFh", "a" + IAC + IAC + "b", "a\xFF" "b"},
    {"COMPRESS2 start, unasked", IAC + "\xFA\x56" + IAC + "\xF0" "text", "text"},
    {"FFh escaped inside a subnegotiation", IAC + "\xFA\x18" + IAC + IAC + "x" + IAC + "\xF0" "ok", "ok"},
    {"a stray byte after IAC inside a subnegotiation", IAC + "\xFA\x18" + IAC + "q" + IAC + "\xF0" "ok", "ok"},
    {"a long subnegotiation", IAC + "\xFA\x18" + std::string(20000, 'x') + IAC + "\xF0" "ok", "ok"},
    {"option FFh after DO is not an IAC", IAC + "\xFD" + IAC + "ab", "ab"},
    {"break between data", "ab" + IAC + "\xF3" "cd", "ab|cd"},
    {"NOP and go-ahead vanish", "a" + IAC + "\xF1" + IAC + "\xF9" "b", "ab"},
};

TEST(TelnetCodec, SubnegotiationsAreDroppedAndCommandsStrippedAtEveryReadBoundary) {
    ASSERT_TRUE(pc::telnetSupported());
    for (const ScanCase& c : SCAN_CASES) {
        SCOPED_TRACE(c.name);
        // Split into two reads at every point (a long case at a few points).
        const std::size_t step = c.in.size() > 100 ? c.in.size() / 7 : 1;
        // Cuts 0 and size make one of the two reads empty, which must change nothing. The long
        // case is 20007 bytes, so its step is 2858 and the cuts run 0, 2858 and so on to 20006,
        // most of them inside the subnegotiation.
        for (std::size_t cut = 0; cut <= c.in.size(); cut += step) {
            SCOPED_TRACE(cut);
            // A new codec for each cut, as scan state outlives a read. The sink is declared first
            // so that it is destroyed last: the codec's destructor still calls stop().
            Recorder sink;
            pc::TelnetCodec codec;
            ASSERT_TRUE(codec.start(sink));
            // The caller agrees to binary both ways, so no CR rule applies.
            const std::string agree = IAC + std::string("\xFD\x00", 2) + IAC + std::string("\xFB\x00", 2);
            codec.receive(reinterpret_cast<const std::uint8_t*>(agree.data()), agree.size());
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.in.data());
            codec.receive(bytes, cut);
            codec.receive(bytes + cut, c.in.size() - cut);
            EXPECT_EQ(sink.data, c.data);
            EXPECT_FALSE(codec.failed());
        }
    }
}

TEST(TelnetCodec, OnlyTheThreeOptionsAreAgreedTo) {
    Recorder sink;
    pc::TelnetCodec codec;
    ASSERT_TRUE(codec.start(sink));
    // The offers: WILL BINARY, DO BINARY, WILL SGA, WILL ECHO.
    EXPECT_EQ(sink.toHost, IAC + std::string("\xFB\x00", 2) + IAC + std::string("\xFD\x00", 2) + IAC + "\xFB\x03" +
                               IAC + "\xFB\x01");
    struct Answer {
        const char* name;
        std::string asked, answer;
    };
    // A refused DO (FDh) is answered WONT (FCh), a refused WILL (FBh) DONT (FEh). DO SGA only
    // confirms the WILL SGA already offered, and answering a confirmation could set both ends
    // acknowledging forever.
    const Answer answers[] = {
        {"DO COMPRESS2 is refused", IAC + "\xFD\x56", IAC + "\xFC\x56"},
        {"WILL COMPRESS2 is refused", IAC + "\xFB\x56", IAC + "\xFE\x56"},
        {"DO NAWS is refused", IAC + "\xFD\x1F", IAC + "\xFC\x1F"},
        {"DO SGA as offered: nothing more", IAC + "\xFD\x03", ""},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        // One codec serves all the requests, so earlier output has to go before each answer is
        // compared.
        sink.toHost.clear();
        codec.receive(reinterpret_cast<const std::uint8_t*>(a.asked.data()), a.asked.size());
        EXPECT_EQ(sink.toHost, a.answer);
    }
}

TEST(TelnetCodec, OutsideBinaryModeABareCrGoesAsCrNulAndCrNulArrivesAsCr) {
    Recorder sink;
    pc::TelnetCodec codec;
    ASSERT_TRUE(codec.start(sink));
    sink.toHost.clear();
    for (const char c : std::string("a\r\nb\r")) codec.send(static_cast<std::uint8_t>(c));
    codec.flushHeldCr();
    codec.send(0xFF);
    // The first CR is followed by LF and goes out unchanged; the last has nothing after it until
    // the flush adds NUL, so five bytes become six. The explicit length keeps that NUL in the
    // expected string.
    EXPECT_EQ(sink.toHost, std::string("a\r\nb\r\0", 6) + IAC + IAC);
    const std::string typed("x\r\0y\r\n", 6);
    codec.receive(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size());
    // The NUL after the first CR is dropped as padding, while CR LF arrives as both bytes.
    EXPECT_EQ(sink.data, "x\ry\r\n");
}

// A line hands the codec its data in runs; what reaches the caller must be
// what the same bytes sent one at a time make, wherever the runs are cut:
// the end-of-line rule around CR, IAC doubled, in NVT and in binary mode.
TEST(TelnetCodec, ARunSentAtOnceGoesOutAsItsBytesOneByOne) {
    const std::string cases[] = {"plain text", "a\r\nb\r", "\r\r\n\r", "x" + IAC + "y" + IAC + IAC, "\r", "\n\r\0z"};
    for (const bool binary : {false, true}) {
        for (const std::string& text : cases) {
            // With "a\r\nb\r", cut 2 ends the first run on the CR and starts the next with its LF,
            // so the held CR must survive between calls.
            for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                SCOPED_TRACE(testing::Message() << (binary ? "binary" : "NVT") << " cut at " << cut);
                Recorder oneByOne, inRuns;
                pc::TelnetCodec single, runs;
                ASSERT_TRUE(single.start(oneByOne));
                ASSERT_TRUE(runs.start(inRuns));
                if (binary) {
                    // DO alone is enough here, as it governs what the codec sends; the caller's
                    // own direction is not tested.
                    const std::string agree = IAC + std::string("\xFD\x00", 2);   // DO BINARY
                    for (pc::TelnetCodec* codec : {&single, &runs}) {
                        codec->receive(reinterpret_cast<const std::uint8_t*>(agree.data()), agree.size());
                    }
                }
                oneByOne.toHost.clear();
                inRuns.toHost.clear();
                for (const char c : text) single.send(static_cast<std::uint8_t>(c));
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
                runs.send(bytes, cut);
                runs.send(bytes + cut, text.size() - cut);
                // Text ending in CR may leave it held, so both codecs are flushed before their
                // output is compared.
                single.flushHeldCr();
                runs.flushHeldCr();
                // This shows only that the two paths agree; the exact NVT bytes are pinned by the
                // test before it.
                EXPECT_EQ(inRuns.toHost, oneByOne.toHost);
            }
        }
    }
}

}  // namespace
