// Fuzzes the QUORVEX.DAT reader: any bytes as the file. A file that is taken
// keeps every text field terminated inside its capacity and the derived
// values in range, and the door's load takes it alike; the file is only read.
#include <cstring>

#include "door/program_reset.h"
#include "fuzz/host_fuzz_support.h"
#include "host/qvx_config.h"
#include "util/program_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hostfuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    hostfuzz::writeFile("QUORVEX.DAT", input);
    hostfuzz::startProgram();
    std::strcpy(qvxConfig.qvxDatPath, "C:\\QUORVEX.DAT");
    QvxConfig read;
    if (readQvxConfigFile(hostfuzz::pathOf("QUORVEX.DAT").c_str(), read) == ConfigLoad::LOADED) {
        for (const ConfigLineInfo& info : QVX_CONFIG_LINE_INFO) {
            if (info.kind != ConfigKind::TEXT) continue;
            const char* text = static_cast<const char*>(info.field(read));
            hostfuzz::require(std::memchr(text, '\0', info.capacity) != nullptr);
        }
        hostfuzz::require(std::strlen(read.comPortName) <= 4);
        hostfuzz::require(read.confBitmapBytes >= 5 && read.confBitmapBytes <= 8192);
        hostfuzz::require(read.comPortNumber <= 8);
        hostfuzz::require(read.lastLineValue != 0);
        hostfuzz::require(read.linesRead >= 1 && read.linesRead <= QVX_CONFIG_LINES);
        // The door's load takes the same file without ending the program.
        try {
            loadQvxConfig();
        } catch (const hostfuzz::ProgramEnded&) {
            hostfuzz::require(false);
        }
        hostfuzz::require(qvxConfig.comBase == read.comBase && std::strcmp(qvxConfig.boardName, read.boardName) == 0);
    }
    pc::runExitActions();
    hostfuzz::require(hostfuzz::readFile("QUORVEX.DAT") == input);
    hostfuzz::requireOnlyFile("QUORVEX.DAT");
    return 0;
}
