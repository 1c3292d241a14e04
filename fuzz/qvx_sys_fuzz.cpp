// Fuzzes QUORVEX.SYS: the first byte picks the port number (low 3 bits) and
// the printer (bit 3), the second the conference count that places the node
// word; the rest is the file. The record is read and written back: nothing
// but QUORVEX.SYS may exist afterwards, bytes past the first 144 stay as they
// were, and so does every byte of the record that the library does not own.
// A caller with a language whose prompt file is missing ends the door unwritten.
#include <cstring>

#include "door/program_reset.h"
#include "fuzz/host_fuzz_support.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "util/program_state.h"

namespace {

// Offsets of the record that the write-back leaves alone.
bool hostsByte(std::size_t offset) {
    constexpr std::size_t KEPT[][2] = {{4, 6}, {12, 13}, {61, 65}, {66, 76}, {121, 125}, {126, 128}, {129, 140}, {141, 142}};
    for (const auto& range : KEPT) {
        if (offset >= range[0] && offset < range[1]) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hostfuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    hostfuzz::writeFile("QUORVEX.SYS", input);
    hostfuzz::startProgram();
    std::strcpy(qvxConfig.hostDirPrefix, "C:\\");
    qvxConfig.comPortNumber = data[0] & 7;
    qvxConfig.printerPort = (data[0] & 8) != 0 ? 1 : 0;
    qvxConfig.highestConference = static_cast<std::int16_t>(data[1] * 64);
    deriveConfigValues(qvxConfig);
    qvxConfig.comPortNumber = data[0] & 7;   // the name is empty; keep the chosen port
    try {
        readQvxSys();
        hostfuzz::require(qvxSys.recordSize == 0 || qvxSys.recordSize == 128 || qvxSys.recordSize == 144);
        hostfuzz::require(std::memchr(qvxSys.languageExt, '\0', sizeof qvxSys.languageExt) != nullptr);
        hostfuzz::require(std::memchr(qvxSys.logonTimeText, '\0', sizeof qvxSys.logonTimeText) != nullptr);
        // A record start-up did not take (any other size, an empty file's
        // included) is the host's and is not written over.
        const bool whole = input.size() == 128 || input.size() >= 144;
        if (!whole) {
            hostfuzz::require(writeQvxSys() == -1);
            pc::runExitActions();
            hostfuzz::require(hostfuzz::readFile("QUORVEX.SYS") == input);
            hostfuzz::requireOnlyFile("QUORVEX.SYS");
            return 0;
        }
        hostfuzz::require(writeQvxSys() == 0);
    } catch (const hostfuzz::ProgramEnded&) {
        // Only a caller's language can end the door here: no QVXTEXT file of
        // that extension exists on the scratch drive. Nothing was written.
        hostfuzz::require(qvxSys.languageExt[0] != '\0');
        pc::runExitActions();
        hostfuzz::require(hostfuzz::readFile("QUORVEX.SYS") == input);
        hostfuzz::requireOnlyFile("QUORVEX.SYS");
        return 0;
    }
    pc::runExitActions();
    const std::string output = hostfuzz::readFile("QUORVEX.SYS");
    hostfuzz::require(output.size() == (input.size() > 144 ? input.size() : 144));
    if (input.size() > 144) hostfuzz::require(output.compare(144, std::string::npos, input, 144) == 0);
    for (std::size_t i = 0; i < input.size() && i < 144; ++i) {
        if (hostsByte(i)) hostfuzz::require(output[i] == input[i]);
    }
    hostfuzz::requireOnlyFile("QUORVEX.SYS");
    return 0;
}
