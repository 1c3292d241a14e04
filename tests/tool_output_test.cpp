// Every program with standard output on a device that takes nothing
// (/dev/full): the output it could not write is said on standard error, and
// the program does not end as though it had been delivered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::builtProgram;
using testsupport::ProgramOptions;
using testsupport::ProgramResult;
using testsupport::TempDir;

const std::string SAMPLE = std::string(QVX_SOURCE_DIR) + "/examples/host";
const std::string SOURCES = std::string(QVX_SOURCE_DIR) + "/examples/sources";

// The program with its standard output on /dev/full and, for a door on a
// stdio line, its standard input held open for `holdInputSeconds` so that
// the call does not end by the caller's hang-up first.
ProgramResult runOnFullDevice(const std::string& program, const std::vector<std::string>& args,
                              ProgramOptions options = {}, int holdInputSeconds = 0) {
    std::string script = "exec \"$0\" \"$@\" >/dev/full";
    if (holdInputSeconds > 0) script = "sleep " + std::to_string(holdInputSeconds) + " | " + script;
    std::vector<std::string> shellArgs = {"-c", script, builtProgram(program)};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    options.timeoutMs = 60000;
    return testsupport::runProgram("/bin/sh", shellArgs, options);
}

class ToolOutputTest : public testing::Test {
protected:
    void SetUp() override { fs::copy(SAMPLE, board.path(), fs::copy_options::recursive); }
    std::string node() const { return board.path() + "/qvx/main"; }
    std::string drive() const { return "DOS_DRIVE_C=" + board.path(); }
    TempDir board;
};

TEST_F(ToolOutputTest, AToolWhoseOutputCannotBeWrittenSaysSoAndFails) {
    TempDir written;
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> args;
        int status;
        const char* said;
        bool causeKnown;   // DOS reports a full device as a short count, without an error
    };
    const std::string dat = node() + "/quorvex.dat";
    const Case cases[] = {
        {"mkcnames's report", "mkcnames", {dat}, 1, "mkcnames: cannot write standard output", false},
        {"qvxinfo's text", "qvxinfo", {dat}, 2, "qvxinfo: cannot write standard output", true},
        {"qvxinfo's JSON", "qvxinfo", {"--json", node() + "/quorvex.sys"}, 2, "qvxinfo: cannot write standard output",
         true},
        {"qvxrender's screen", "qvxrender", {node() + "/demog"}, 1, "qvxrender: cannot write standard output", true},
        {"qvxrender's dump", "qvxrender", {"--dump", node() + "/news"}, 1, "qvxrender: cannot write standard output", true},
        {"qvxsample's check", "qvxsample", {"--check", SOURCES, SAMPLE}, 1, "qvxsample: cannot write standard output",
         true},
        {"qvxsample's files", "qvxsample", {SOURCES, written.path()}, 1, "qvxsample: cannot write standard output",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions options;
        options.env = {drive()};
        const ProgramResult r = runOnFullDevice(c.program, c.args, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (c.causeKnown) {
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        }
    }
    // mkcnames stopped before it touched CNAMES, so that its status 1 still
    // means the board's CNAMES as it was; qvxsample's files are written whole.
    // (The sample board has no CNAMES yet.)
    EXPECT_FALSE(testsupport::fileExists(node() + "/CNAMES"));
    EXPECT_FALSE(testsupport::fileExists(node() + "/CNAMES.$$$"));
    EXPECT_EQ(testsupport::readWholeFile(written.path() + "/qvx/main/quorvex.sys"),
              testsupport::readWholeFile(node() + "/quorvex.sys"));
}

// qvxlog reports on standard error only: with nothing for standard output,
// a full device there costs it nothing.
TEST_F(ToolOutputTest, QvxlogWritesNothingToStandardOutput) {
    ProgramOptions options;
    options.env = {drive()};
    const ProgramResult r = runOnFullDevice("qvxlog", {node() + "/quorvex.dat", "nightly run"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(testsupport::readWholeFile(node() + "/caller").find("nightly run"), std::string::npos);
}

// A door on a stdio line: standard output is the caller's line, and one
// that takes nothing ends the call as a hang-up would (the door's own exit
// status for that: qvxecho's 2, qvxdemo's 0 with QUORVEX.SYS handed back),
// with the reason said on standard error.
TEST_F(ToolOutputTest, ADoorWhoseStdioLineCannotBeWrittenSaysSoAndEndsTheCall) {
    struct Case {
        const char* program;
        int status;
    };
    for (const Case& c : {Case{"qvxecho", 2}, Case{"qvxdemo", 0}}) {
        SCOPED_TRACE(c.program);
        ProgramOptions options;
        options.env = {drive(), "DOS_COM1=stdio"};
        options.workDir = node();
        const ProgramResult r = runOnFullDevice(c.program, {}, options, 3);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("DOS_COM1: cannot write to the line: No space left on device"), std::string::npos)
            << r.err;
    }
}

}  // namespace
