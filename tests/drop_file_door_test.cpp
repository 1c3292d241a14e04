// qvxdemo started as a Linux BBS package starts a door: from a board folder
// with no QUORVEX.SYS and no USERS.SYS, DOS_DROPFILE naming a DOOR32.SYS with
// the connection inherited as descriptor 5, or a DOOR.SYS with the caller on
// standard input and output. The test is the caller.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/door_session.h"
#include "tests/support/line_caller.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ChildProgram;
using testsupport::DemoBoard;
using testsupport::LineCaller;

constexpr char QUESTION[] = "What is your favourite colour";
constexpr char DEMO_MARK[] = "This is DEMO, the text file of the demo door";
constexpr char DEMOG_MARK[] = "the ANSI graphics variant";
constexpr char DEMO100_MARK[] = "so you see DEMO100";
constexpr double SESSION_SECONDS = 20;

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string door32Sys(int socket, const std::string& speed = "115200") {
    return crlf({"2", std::to_string(socket), speed, "Other BBS 1.0", "7", "BOB SMITH", "bobby", "20", "45", "1", "1"});
}

std::string doorSys(const std::string& security, const std::string& graphics) {
    std::vector<std::string> lines(52, "");
    const std::pair<int, std::string> set[] = {
        {1, "COM1:"}, {2, "38400"}, {4, "1"}, {10, "JOHN SMITH"}, {11, "Lake City, ST"}, {15, security},
        {18, "2700"}, {19, "45"},   {20, graphics}, {21, "24"}, {26, "17"}, {36, "Smithy"},
    };
    for (const auto& [line, text] : set) lines[line - 1] = text;
    return crlf(lines);
}

// The sample board as another package's sysop sets it up: QUORVEX.DAT,
// QVXTEXT, the text files and the caller log, no QUORVEX.SYS or USERS.SYS.
struct OtherBoard {
    testsupport::TempDir dir;
    OtherBoard() {
        DemoBoard::lay(dir.path());
        std::remove(main("quorvex.sys").c_str());
        std::remove(main("users.sys").c_str());
    }
    std::string main(const std::string& name = "") const {
        return DemoBoard::main(dir.path()) + (name.empty() ? "" : "/" + name);
    }
    std::string log() const { return testsupport::readWholeFile(main("caller")); }
    // The folder holds what the sysop put there, and nothing written for the other package.
    bool nothingHandedBack() const {
        for (const std::string& folder : {main(), dir.path(), dir.path() + "/qvx"}) {
            for (const char* name : {"QUORVEX.SYS", "quorvex.sys", "USERS.SYS", "users.sys"}) {
                if (testsupport::fileExists(folder + "/" + name)) return false;
            }
        }
        return true;
    }
};

std::vector<std::string> settingsFor(const OtherBoard& board, const std::string& dropFile) {
    return {"DOS_DRIVE_C=" + board.dir.path(), "DOS_CONSOLE=none", "DOS_DROPFILE=" + dropFile};
}

// One TCP connection on the loopback: the board's end for the door, the caller's for the test.
bool connectionPair(int& boardEnd, int& callerEnd) {
    const int port = testsupport::freeLoopbackPort();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = testsupport::loopbackAddress(port);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
        close(listener);
        return false;
    }
    callerEnd = testsupport::connectLoopback(port);
    boardEnd = callerEnd >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    return boardEnd >= 0;
}

// DOOR32.SYS comm type 2: the board hands the door its telnet connection as
// descriptor 5 and nothing else; the door speaks telnet on it and leaves
// the board's folder and drop file as they were.
TEST(DropFileDoorTest, Door32SysWithTheConnectionInheritedAsDescriptor5) {
    OtherBoard board;
    const std::string drop = board.dir.file("door32.sys");
    ASSERT_TRUE(testsupport::writeWholeFile(drop, door32Sys(5)));
    int boardEnd = -1, callerEnd = -1;
    ASSERT_TRUE(connectionPair(boardEnd, callerEnd));
    ChildProgram door;
    // As the package's door launcher: the connection becomes descriptor 5.
    ASSERT_TRUE(door.start("/bin/sh", {"-c", "exec \"$0\" 5<&0 </dev/null", testsupport::builtProgram("qvxdemo")},
                           board.main(), settingsFor(board, drop), boardEnd));
    close(boardEnd);
    LineCaller caller(callerEnd, true);
    ASSERT_TRUE(caller.waitFor(QUESTION, SESSION_SECONDS)) << caller.received() << door.errorOutput();
    const std::string seen = caller.received();
    EXPECT_NE(seen.find(DEMOG_MARK), std::string::npos) << "security 20 with ANSI: DEMOG";
    EXPECT_NE(seen.find("Welcome, Bob!"), std::string::npos);
    EXPECT_NE(seen.find("connected at 115200 bps"), std::string::npos);
    EXPECT_NE(seen.find("Hello Bob, you have 4"), std::string::npos);
    caller.type("Violet\r");
    EXPECT_TRUE(caller.waitForHangUp(SESSION_SECONDS)) << "the door hangs up at its end";
    EXPECT_EQ(door.wait(SESSION_SECONDS), 0) << door.errorOutput();
    EXPECT_EQ(door.errorOutput(), "");
    EXPECT_NE(board.log().find(testsupport::demoLogLine("Violet")), std::string::npos);
    EXPECT_TRUE(board.nothingHandedBack());
    EXPECT_EQ(testsupport::readWholeFile(drop), door32Sys(5));
}

// The caller on standard input and output (DOS_COM1=stdio), its DOOR.SYS
// deciding which variant of DEMO it sees.
struct VariantCase {
    const char* name;
    const char* security;
    const char* graphics;
    const char* mark;
};
constexpr VariantCase VARIANT_CASES[] = {
    {"security 100 sees DEMO100", "100", "NG", DEMO100_MARK},
    {"ANSI graphics see DEMOG", "20", "GR", DEMOG_MARK},
    {"no graphics see DEMO", "20", "NG", DEMO_MARK},
};

TEST(DropFileDoorTest, DoorSysWithTheCallerOnStandardInputAndOutput) {
    for (const VariantCase& c : VARIANT_CASES) {
        OtherBoard board;
        const std::string drop = board.dir.file("DOOR.SYS");
        const std::string bytes = doorSys(c.security, c.graphics);
        ASSERT_TRUE(testsupport::writeWholeFile(drop, bytes));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::vector<std::string> env = settingsFor(board, drop);
        env.push_back("DOS_COM1=stdio");
        ChildProgram door;
        ASSERT_TRUE(door.start(testsupport::builtProgram("qvxdemo"), {}, board.main(), env, pair[1], pair[1]));
        close(pair[1]);
        LineCaller caller(pair[0], false);
        ASSERT_TRUE(caller.waitFor(QUESTION, SESSION_SECONDS)) << c.name << ": " << caller.received() << door.errorOutput();
        const std::string seen = caller.received();
        EXPECT_NE(seen.find(c.mark), std::string::npos) << c.name << ": " << seen;
        EXPECT_NE(seen.find("Hello John, you have 4"), std::string::npos) << c.name;
        caller.type("Deep blue\r");
        EXPECT_TRUE(caller.waitForHangUp(SESSION_SECONDS)) << c.name;
        EXPECT_EQ(door.wait(SESSION_SECONDS), 0) << c.name << ": " << door.errorOutput();
        EXPECT_NE(board.log().find(testsupport::demoLogLine("Deep blue")), std::string::npos) << c.name;
        EXPECT_TRUE(board.nothingHandedBack()) << c.name;
        EXPECT_EQ(testsupport::readWholeFile(drop), bytes) << c.name;
    }
}

// A drop file the door cannot use: its name, line and fault on standard
// error, the door runs without a caller and ends with 0, and nothing is
// written for the other package, also with a USERS.SYS in the folder.
TEST(DropFileDoorTest, ABadDropFileIsReportedAndNothingIsWritten) {
    OtherBoard board;
    ASSERT_TRUE(testsupport::writeWholeFile(board.main("users.sys"), DemoBoard::sample("users.sys")));
    const std::string drop = board.dir.file("DOOR32.SYS");
    const std::string bytes = door32Sys(5);   // and no descriptor 5 handed over
    ASSERT_TRUE(testsupport::writeWholeFile(drop, bytes));
    const std::string logBefore = board.log();
    std::vector<std::string> env = settingsFor(board, drop);
    env.push_back("DOS_COM1=stdio");
    const testsupport::ProgramResult r =
        testsupport::runProgram(testsupport::builtProgram("qvxdemo"), {}, {.workDir = board.main(), .env = env, .timeoutMs = 20000});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Drop file " + drop + ", line 2 (socket handle): 5 is not an open socket of the door\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Hello"), std::string::npos) << "no caller was greeted";
    EXPECT_FALSE(testsupport::fileExists(board.main("QUORVEX.SYS")));
    EXPECT_FALSE(testsupport::fileExists(board.main("quorvex.sys")));
    EXPECT_EQ(testsupport::readWholeFile(board.main("users.sys")), DemoBoard::sample("users.sys"));
    EXPECT_EQ(testsupport::readWholeFile(drop), bytes);
    EXPECT_EQ(board.log().find("Favourite colour"), std::string::npos);
}

}  // namespace
