// Fuzzes printWithMacros: any text, with qvxTextState.opText, the first name and the
// board name taken from the input too. The text must come back unchanged,
// and nothing may be read or written outside its buffer.
//
// Input: up to three texts separated by NUL bytes: the text shown, then
// qvxTextState.opText, then the first name (each cut to its buffer).
#include <cstring>
#include <string>

#include "fuzz/door_fuzz_support.h"
#include "host/qvx_text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\0');
    const std::string text = input.substr(0, first);
    const std::string rest = first == std::string::npos ? std::string() : input.substr(first + 1);
    const std::size_t second = rest.find('\0');
    const std::string op = rest.substr(0, second);
    const std::string name = second == std::string::npos ? std::string() : rest.substr(second + 1);
    if (fuzzsupport::promptMacros(text.c_str()) > fuzzsupport::MAX_PROMPTS) return 0;

    fuzzsupport::startLocalSession();
    copyBounded(qvxTextState.opText, op.c_str(), sizeof qvxTextState.opText);
    copyBounded(doorUser.firstName, name.c_str(), sizeof doorUser.firstName);
    copyBounded(qvxConfig.boardName, name.c_str(), sizeof qvxConfig.boardName);
    try {
        printWithMacros(text.c_str());
    } catch (const fuzzsupport::ProgramEnded&) {
    }
    if (getColumn() >= SCREEN_COLUMNS || getRow() >= 25) __builtin_trap();
    return 0;
}
