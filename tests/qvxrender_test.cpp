// qvxrender as a real process: bytes in, the local screen out.
#include <gtest/gtest.h>

#include <cstdlib>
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

// A board's text file as the caller online in the sample host sees it: the
// variant for a caller with graphics, @X codes as colours, macros as values.
TEST(QvxRender, HostPreviewExpandsColourCodesAndMacrosForTheCaller) {
    TempDir board, texts;
    ASSERT_EQ(std::system(("cp -R '" QVX_SOURCE_DIR "/examples/host/.' '" + board.path() + "'").c_str()), 0);
    const std::string node = board.path() + "/qvx/main";
    ASSERT_TRUE(writeWholeFile(texts.file("NOTE"), "plain: @FIRST@\r\n"));
    ASSERT_TRUE(writeWholeFile(texts.file("NOTEG"), "@X1EHi @FIRST@@X07 on @BOARDNAME@\r\n%" + node + "/news\r\n"));
    ProgramOptions options;
    options.env = {"DOS_DRIVE_C=" + board.path()};
    const ProgramResult dump = testsupport::runProgram(builtProgram("qvxrender"), {"--host", node, "--dump", texts.file("NOTE")}, options);
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::vector<std::string> row0 = cells(lines(dump.out)[0]);
    // "Hi" yellow on blue, then "Alex" still yellow on blue, " on" grey.
    EXPECT_EQ(row0[0], "481E");
    EXPECT_EQ(row0[1], "691E");
    EXPECT_EQ(row0[3], "411E");
    EXPECT_EQ(row0[7], "2007");
    const ProgramResult text = testsupport::runProgram(builtProgram("qvxrender"), {"--host", node, texts.file("NOTE")}, options);
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> out = lines(text.out);
    EXPECT_EQ(out[0], "Hi Alex on The Sample Board");
    EXPECT_EQ(out[1], "News of the board:") << "the '%' line's file shown in its place";
    EXPECT_EQ(text.out.find('@'), std::string::npos) << text.out;
    EXPECT_EQ(readWholeFile(node + "/quorvex.sys"), readWholeFile(QVX_SOURCE_DIR "/examples/host/qvx/main/quorvex.sys"));
    EXPECT_EQ(readWholeFile(node + "/users.sys"), readWholeFile(QVX_SOURCE_DIR "/examples/host/qvx/main/users.sys"));
    EXPECT_EQ(readWholeFile(node + "/caller"), readWholeFile(QVX_SOURCE_DIR "/examples/host/qvx/main/caller"));
}

TEST(QvxRender, HostPreviewRefusals) {
    TempDir board, empty;
    ASSERT_EQ(std::system(("cp -R '" QVX_SOURCE_DIR "/examples/host/.' '" + board.path() + "'").c_str()), 0);
    const std::string node = board.path() + "/qvx/main";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"no QUORVEX.DAT in the folder", {"--host", empty.path(), node + "/demo"}, 1, "holds no QUORVEX.DAT"},
        {"no such text file", {"--host", node, empty.file("NOPE")}, 1, "no variant of it can be shown"},
        {"no folder", {"--host", empty.file("none"), node + "/demo"}, 1, "cannot enter the host folder"},
        {"no text file named", {"--host", node}, 2, "usage"},
        {"with --at", {"--host", node, "--at", "1", node + "/demo"}, 2, "usage"},
    };
    ProgramOptions options;
    options.env = {"DOS_DRIVE_C=" + board.path()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = testsupport::runProgram(builtProgram("qvxrender"), c.args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A recording at a time: the events up to it, UTF-8 back to CP437.
TEST(QvxRender, RecordingAtATime) {
    TempDir dir;
    const std::string cast = dir.file("session.cast");
    ASSERT_TRUE(writeWholeFile(cast,
                               "{\"version\": 2, \"width\": 80, \"height\": 25}\n"
                               "[0.5, \"o\", \"\u2554\u2550\\u001b[1;33m\"]\n"
                               "[1.0, \"i\", \"typed, not shown\"]\n"
                               "\n"
                               "[2.25, \"o\", \"X\"]\n"));
    struct Case {
        const char* at;
        std::vector<std::string> starts;
    };
    const Case cases[] = {
        {"0", {"2007"}},
        {"0.5", {"C907", "CD07", "2007"}},
        {"2.249", {"C907", "CD07", "2007"}},
        {"2.25", {"C907", "CD07", "580E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const ProgramResult r = testsupport::runProgram(builtProgram("qvxrender"), {"--dump", "--at", c.at, cast});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> row0 = cells(lines(r.out)[0]);
        for (std::size_t i = 0; i < c.starts.size(); ++i) EXPECT_EQ(row0[i], c.starts[i]) << "cell " << i;
    }
}

TEST(QvxRender, ARecordingThatIsNotOneIsRefused) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "empty"},
        {"plain text", "hello\n", "not an asciicast v2 recording"},
        {"version 1", "{\"version\": 1, \"width\": 80}\n", "not an asciicast v2 recording"},
        {"an event cut short", "{\"version\": 2}\n[0.1, \"o\", \"a\"]\n[0.2, \"o\"\n", "line 3 is not an event"},
        {"an event that is no array", "{\"version\": 2}\n{\"o\": 1}\n", "line 2 is not an event"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(writeWholeFile(dir.file("x.cast"), c.text));
        const ProgramResult r = testsupport::runProgram(builtProgram("qvxrender"), {"--at", "10", dir.file("x.cast")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(render({"--at", "-1", "x"}, "").status, 2);
    EXPECT_EQ(render({"--at", "soon", "x"}, "").status, 2);
}

}  // namespace
