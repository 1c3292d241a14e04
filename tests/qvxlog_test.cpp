// The caller log written by real processes: qvxlog, several at once, on a
// board's files in a temporary folder with drive C: mapped there.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"
#include "tests/support/test_support.h"

using testsupport::ProgramOptions;
using testsupport::ProgramResult;
using testsupport::readWholeFile;
using testsupport::TempDir;
using testsupport::writeWholeFile;

namespace {

constexpr std::size_t LINE = 64;

// QUORVEX.DAT with 198 lines: the log's name (line 30), numbered logs (line
// 90) and the node (line 91); every other line 0.
std::string quorvexDat(const std::string& logPath, bool numbered = false, int node = 1) {
    std::string text;
    for (int line = 1; line <= 198; ++line) {
        if (line == 1) text += "Quorvex 14.5";
        else if (line == 30) text += logPath;
        else if (line == 90) text += numbered ? "-1" : "0";
        else if (line == 91) text += std::to_string(node);
        else text += "0";
        text += "\r\n";
    }
    return text;
}

std::string logLine(const std::string& text) {
    std::string l = text.substr(0, 62);
    l.resize(62, ' ');
    return l + "\r\n";
}

class QvxlogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writeWholeFile(dir.file("QUORVEX.DAT"), quorvexDat("C:\\CALLER"))); }
    ProgramResult run(const std::vector<std::string>& args, const std::string& input = "") const {
        ProgramOptions options;
        options.env = {"DOS_DRIVE_C=" + dir.path(), "DOS_CONSOLE=none"};
        options.input = input;
        return testsupport::runProgram(testsupport::builtProgram("qvxlog"), args, options);
    }
    TempDir dir;
};

// Two nodes writing 1,000 lines each into one log at the same time: 2,000
// whole lines, each node's in its own order, none lost or torn.
TEST_F(QvxlogTest, TwoNodesAtOnceGiveEveryLineWhole) {
    constexpr int LINES = 1000;
    const char* const nodes[] = {"A", "B"};
    std::string inputs[2];
    for (int n = 0; n < 2; ++n) {
        for (int i = 0; i < LINES; ++i) {
            inputs[n] += std::string("node ") + nodes[n] + " line " + std::to_string(i) + "\n";
        }
    }
    ProgramResult results[2];
    std::thread first([&] { results[0] = run({"--node", "1", dir.file("QUORVEX.DAT")}, inputs[0]); });
    std::thread second([&] { results[1] = run({"--node", "2", dir.file("QUORVEX.DAT")}, inputs[1]); });
    first.join();
    second.join();
    for (const ProgramResult& r : results) EXPECT_EQ(r.status, 0) << r.err;

    const std::string log = readWholeFile(dir.file("CALLER"));
    ASSERT_EQ(log.size(), 2 * LINES * LINE);
    std::map<std::string, int> next{{"A", 0}, {"B", 0}};
    for (std::size_t at = 0; at < log.size(); at += LINE) {
        const std::string line = log.substr(at, LINE);
        const std::string node = line.substr(5, 1);
        ASSERT_TRUE(next.count(node) == 1) << "torn line at " << at << ": " << line;
        ASSERT_EQ(line, logLine("node " + node + " line " + std::to_string(next[node]))) << "at " << at;
        ++next[node];
    }
    EXPECT_EQ(next["A"], LINES);
    EXPECT_EQ(next["B"], LINES);
}

TEST_F(QvxlogTest, WordsStdinIndentAndNumberedLogs) {
    ASSERT_TRUE(writeWholeFile(dir.file("CALLER"), logLine("host line") + "cut"));
    ProgramResult r = run({dir.file("QUORVEX.DAT"), "Nightly", "maintenance", "done"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--indent", dir.file("QUORVEX.DAT")}, "packed 3 message bases\r\n" + std::string(600, 'x') + "\nlast");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readWholeFile(dir.file("CALLER")),
              logLine("host line") + logLine("Nightly maintenance done") + logLine("      packed 3 message bases") +
                  logLine("      " + std::string(56, 'x')) + logLine("      last"));

    // The host numbers its logs: node 3 from QUORVEX.DAT, or --node.
    ASSERT_TRUE(writeWholeFile(dir.file("NUMBERED.DAT"), quorvexDat("C:\\CALLER", true, 3)));
    EXPECT_EQ(run({dir.file("NUMBERED.DAT"), "three"}).status, 0);
    EXPECT_EQ(run({"--node", "7", dir.file("NUMBERED.DAT"), "seven"}).status, 0);
    EXPECT_EQ(readWholeFile(dir.file("CALLER3")), logLine("three"));
    EXPECT_EQ(readWholeFile(dir.file("CALLER7")), logLine("seven"));
}

// Another node (the host's maintenance, say) holds the log deny-all: qvxlog
// retries as for any busy file, then ends; the log is never created anew
// over the lines it holds.
TEST_F(QvxlogTest, ALogHeldDenyAllIsWaitedForAndNeverEmptied) {
    const std::string lines = logLine("host line 1") + logLine("host line 2");
    ASSERT_TRUE(writeWholeFile(dir.file("CALLER"), lines));
    pc::boot();
    const int held = dos::openFile(dir.file("CALLER").c_str(),
                                   dos::open::READ_WRITE | dos::open::DENY_ALL | dos::open::NO_INHERIT);
    ASSERT_GE(held, 0);
    const ProgramResult r = run({dir.file("QUORVEX.DAT"), "door line"});
    EXPECT_EQ(r.status, 99);
    EXPECT_NE(r.err.find("(32:10:2:2) Error Opening File C:\\CALLER (Sharing violation)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Can't create caller log: [C:\\CALLER]"), std::string::npos) << r.err;
    EXPECT_EQ(readWholeFile(dir.file("CALLER")), lines);
    dos::closeHandle(held);
    pc::boot();

    EXPECT_EQ(run({dir.file("QUORVEX.DAT"), "door line"}).status, 0);
    EXPECT_EQ(readWholeFile(dir.file("CALLER")), lines + logLine("door line"));
}

TEST_F(QvxlogTest, FailuresEndWithAClearWord) {
    struct FailureCase {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    ASSERT_TRUE(writeWholeFile(dir.file("NOWHERE.DAT"), quorvexDat("C:\\NOWHERE\\CALLER")));
    const FailureCase cases[] = {
        {"no arguments", {}, 2, "usage: qvxlog"},
        {"an unknown option", {"--loud", dir.file("QUORVEX.DAT")}, 2, "usage: qvxlog"},
        {"a node that is no number", {"--node", "x", dir.file("QUORVEX.DAT")}, 2, "usage: qvxlog"},
        {"no such QUORVEX.DAT", {dir.file("MISSING.DAT"), "x"}, 99, "Exiting to DOS!"},
        {"the log's folder is not there", {dir.file("NOWHERE.DAT"), "x"}, 99,
         "Can't create caller log: [C:\\NOWHERE\\CALLER]"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    }
    EXPECT_FALSE(testsupport::fileExists(dir.file("CALLER")));
}

}  // namespace
