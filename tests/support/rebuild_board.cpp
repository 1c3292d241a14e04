#include "tests/support/rebuild_board.h"

#include <filesystem>

namespace testsupport {

namespace {

constexpr int RECORD_SIZE = 548;

std::string quorvexDat() {
    std::string text;
    for (int line = 1; line <= 198; ++line) {
        if (line == 1) text += "Quorvex 14.5";
        else if (line == 31) text += "C:\\QVX\\MAIN\\CNAMES";
        else if (line == 108) text += std::to_string(RebuildBoard::CONFERENCES - 1);
        else text += "0";
        text += "\r\n";
    }
    return text;
}

// Every record differs, so a record read from the wrong place shows.
std::string conferenceData() {
    std::string data;
    data += static_cast<char>(RECORD_SIZE & 0xFF);
    data += static_cast<char>(RECORD_SIZE >> 8);
    for (int n = 0; n < RebuildBoard::CONFERENCES; ++n) {
        std::string r(RECORD_SIZE, '\0');
        const std::string name = "Conf " + std::to_string(n);
        r.replace(0, name.size(), name);
        r[15] = 1;
        r[22] = static_cast<char>(n & 0xFF);
        r[23] = static_cast<char>(n >> 8);
        data += r;
    }
    return data;
}

}  // namespace

void RebuildBoard::lay(const std::string& root) {
    std::error_code ignored;
    std::filesystem::remove_all(root + "/qvx", ignored);
    std::filesystem::create_directories(root + "/qvx/main");
    static const std::string dat = quorvexDat();
    static const std::string data = conferenceData();
    const RebuildBoard board(root);
    writeWholeFile(board.file("QUORVEX.DAT"), dat);
    writeWholeFile(board.file("CNAMES.@@@"), data);
    writeWholeFile(board.file("CNAMES"), OLD_CNAMES);
}

ProgramResult RebuildBoard::run(const std::string& root, const std::vector<std::string>& env) {
    ProgramOptions options;
    options.env = {"DOS_DRIVE_C=" + root, "DOS_CLOCK=virtual"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeoutMs = 60000;
    return runProgram(builtProgram("mkcnames"), {RebuildBoard(root).file("QUORVEX.DAT")}, options);
}

const std::string& RebuildBoard::expectedCnames() {
    static const std::string expected = [] {
        TempDir dir;
        lay(dir.path());
        const ProgramResult result = run(dir.path(), {});
        return result.status == 0 ? RebuildBoard(dir.path()).cnames() : std::string("(the rebuild failed)");
    }();
    return expected;
}

std::string RebuildBoard::cnames() const { return readWholeFile(file("CNAMES")); }

bool RebuildBoard::temporaryLeft() const { return fileExists(file("CNAMES.$$$")); }

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

}  // namespace testsupport
