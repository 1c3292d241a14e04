// Fuzzes QVXTEXT records and the '%' text files they name: any record bytes,
// any record number and flags, text files that name each other or
// themselves. No access out of bounds, no value longer than its buffer, and
// no recursion past the nesting bound.
//
// Input: byte 0-1 the record number (little-endian), byte 2-3 the flags,
// then the bytes of records 1 onward; what lies past record 9 is also the
// text of the files C:\A and C:\B: A's first line names B, B's names A,
// itself or no file (the tail's first byte, modulo 3). A tail with more than
// one line that begins with '%' is not run.
#include <string>

#include "fuzz/door_fuzz_support.h"
#include "host/qvx_text.h"
#include "host/text_file.h"

namespace {

// Lines of a text that begin with '%' (a line may end at CR or LF).
int namingLines(const std::string& text) {
    int lines = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && (at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n')) ++lines;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const auto record = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    const auto flags = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
    const std::string body(reinterpret_cast<const char*>(data) + 4, size - 4);
    if (fuzzsupport::promptMacros(body.c_str()) > fuzzsupport::MAX_PROMPTS) return 0;

    // The file is at least 48 KiB: built in the same buffer for every input
    // rather than on the heap anew.
    static std::string file;
    file.assign("7QVXTEXT 14.5");
    file.resize(80, ' ');
    file += body;
    if (file.size() < QVX_TEXT_MIN_SIZE) file.resize(QVX_TEXT_MIN_SIZE, ' ');
    fuzzsupport::writeBoardFile("QVXTEXT", file);
    const std::string tail = body.size() > 9 * 80 ? body.substr(9 * 80) : std::string();
    // Each '%' line of the tail that names A or B grows the chain into a tree
    // (a file per such line at every level down to the bound: a few such
    // lines cost an input a hundred files). One is enough to fuzz how a '%'
    // line is read, and keeps an input's files within twice the chain's.
    if (namingLines(tail) > 1) return 0;
    // A names B; B names A back, itself or nothing, as the first byte of the
    // tail says: one chain of files down to the nesting bound, either way
    // round, or a chain of two, rather than a tree that shows the same two
    // files over and over. Most inputs are about the records and the text,
    // not the bound: each need not pay for the whole chain.
    static const char* const firstLinesOfB[] = {"%C:\\A\r\n", "%C:\\B\r\n", ""};
    const char* firstLineOfB = firstLinesOfB[tail.empty() ? 2 : static_cast<unsigned char>(tail[0]) % 3];
    fuzzsupport::writeBoardFile("A", "%C:\\B\r\n" + tail);
    fuzzsupport::writeBoardFile("B", std::string(firstLineOfB) + tail);

    fuzzsupport::startLocalSession();
    copyBounded(qvxConfig.qvxTextDir, "C:\\", sizeof qvxConfig.qvxTextDir);
    try {
        openQvxText("");
        copyBounded(qvxTextState.opText, "C:\\A", sizeof qvxTextState.opText);
        showQvxText(record, flags);
        eraseQvxText(record);
        char buffer[QVX_TEXT_BUFFER_SIZE];
        readQvxText(record, buffer);
        if (buffer[QVX_TEXT_BUFFER_SIZE - 1] != '\0') __builtin_trap();
        displayTextFile("C:\\A", VARIANT_ALL);
        closeQvxText();
    } catch (const fuzzsupport::ProgramEnded&) {
    }
    if (textFileState.depth != 0) __builtin_trap();
    return 0;
}
