// qvxrender as a real process: bytes in, the local screen out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using testsupport::builtProgram;
using testsupport::ProgramOptions;
using testsupport::ProgramResult;
using testsupport::readWholeFile;
using testsupport::TempDir;
using testsupport::writeWholeFile;

namespace {

ProgramResult render(const std::vector<std::string>& args, const std::string& input) {
    ProgramOptions options;
    options.input = input;
    return testsupport::runProgram(builtProgram("qvxrender"), args, options);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The dump's row as cells, and a row of blanks of attribute 07h.
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::istringstream in(row);
    for (std::string cell; in >> cell;) out.push_back(cell);
    return out;
}

struct DumpCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::pair<int, std::vector<std::string>>> rowStarts;   // row, its first cells
    std::string cursor;
};

TEST(QvxRender, DumpShowsCellsAndTheCursor) {
    const std::vector<DumpCase> cases = {
        {"text and colour", {"--dump"}, "A\x1b[1;31mB", {{0, {"4107", "420C", "2007"}}, {1, {"2007"}}}, "cursor 0 2"},
        {"each NUL-separated piece is its own text: no sequence spans a NUL",
         {"--dump"},
         std::string("\x1b[1\0" "2mX\0\0Y", 10),
         {{0, {"3107", "3207", "6D07", "5807", "5907", "2007"}}},
         "cursor 0 5"},
        {"a window of 3 rows scrolls",
         {"--rows", "3", "--dump"},
         "1\r\n2\r\n3\r\n4\r\n5",
         {{0, {"3307"}}, {1, {"3407"}}, {2, {"3507"}}, {3, {"2007"}}},
         "cursor 2 1"},
        {"BEL shows nothing", {"--dump"}, "a\a\x07" "b", {{0, {"6107", "6207", "2007"}}}, "cursor 0 2"},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = render(c.args, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> out = lines(r.out);
        ASSERT_EQ(out.size(), 26u);
        for (int row = 0; row < 25; ++row) {
            ASSERT_EQ(cells(out[row]).size(), 80u) << "row " << row;
            ASSERT_EQ(out[row].size(), 80u * 5 - 1);
        }
        for (const auto& [row, starts] : c.rowStarts) {
            const std::vector<std::string> got = cells(out[row]);
            for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(got[i], starts[i]) << "row " << row << " cell " << i;
        }
        EXPECT_EQ(out[25], c.cursor);
    }
}

TEST(QvxRender, ScrolledWindowAndLastCellOfTheScreen) {
    // The window clear leaves the screen blue; "Z" in the last cell wrapped
    // and scrolled the whole screen up by one.
    const ProgramResult r = render({"--dump"}, "\x1b[44m\x1b[2J\x1b[25;80HZ");
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> out = lines(r.out);
    EXPECT_EQ(cells(out[23])[79], "5A17");
    EXPECT_EQ(cells(out[24])[0], "2007");   // the new bottom row is grey
}

TEST(QvxRender, TextOutputIsUtf8FromAFile) {
    TempDir dir;
    ASSERT_TRUE(writeWholeFile(dir.file("BOX.ANS"), "\xc9\xcd\xbb\r\n\xc8\xcd\xbc \x03\x1a\r\n"));
    const ProgramResult r = testsupport::runProgram(builtProgram("qvxrender"), {dir.file("BOX.ANS")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 25u);
    EXPECT_EQ(out[0], "\u2554\u2550\u2557");
    EXPECT_EQ(out[1], "\u255a\u2550\u255d \u2665");
    EXPECT_EQ(out[2], "");
}

TEST(QvxRender, PngOfTheScreen) {
    TempDir dir;
    const std::string png = dir.file("screen.png");
    const ProgramResult r = render({"--png", png}, "\x1b[1;33;44mHello");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    bool ok = false;
    const std::string bytes = readWholeFile(png, &ok);
    ASSERT_TRUE(ok);
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // IHDR: width and height, big-endian.
    EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\x02\x80\0\0\x01\x90", 8));
}

TEST(QvxRender, BadArguments) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--rows", "0"}, {"--rows", "26"}, {"--rows", "x"}, {"--bogus"}, {"a", "b"}}) {
        EXPECT_EQ(render(args, "").status, 2) << args[0];
    }
    // What cannot be read or written is named with the reason.
    struct Case { std::vector<std::string> args; std::string err; };
    const Case cases[] = {
        {{"/nonexistent/file.ans"}, "qvxrender: cannot read /nonexistent/file.ans: No such file or directory\n"},
        {{"/"}, "qvxrender: cannot read /: Is a directory\n"},
        {{"--png", "/nonexistent/out.png"}, "qvxrender: cannot create /nonexistent/out.png: No such file or directory\n"},
        {{"--png", "/dev/null", "--font", "/nonexistent.psf"},
         "qvxrender: cannot read font /nonexistent.psf: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = render(c.args, "");
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
