// Whole-program tests of the door lifecycle: qvxdemo runs in a copy of the
// sample board with COM1 on a real socket, and the test is its caller.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/line_caller.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ChildProgram;
using testsupport::LineCaller;

constexpr char GREETING[] = "Hello Alex, you have ";
constexpr char QUESTION[] = "What is your favourite colour";
// The field follows the question: "? ", the 30 positions between parentheses,
// and the cursor back at its start (the caller has ANSI, so field mode).
constexpr char FIELD[] = "? (\x1b[30C)\x1b[31D";
constexpr char DEMOG_MARK[] = "the ANSI graphics variant";
constexpr char NEWS_MARK[] = "News of the board:";
constexpr int LOG_LINE = 64;
// The driver's carrier grace is 15 pauses of about 100 ms; the bound adds
// the door's way out and a loaded machine. It tells a hang-up handled from
// one never seen, not a speed.
constexpr double CARRIER_GRACE_SECONDS = 6.0;

// A copy of the sample board: drive C: is `root`, the node folder C:\QVX\MAIN.
struct Board {
    testsupport::TempDir dir;
    Board() {
        const std::string command = "cp -R '" QVX_SOURCE_DIR "/examples/host/.' '" + dir.path() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string main(const std::string& name = "") const { return dir.path() + "/qvx/main" + (name.empty() ? "" : "/" + name); }
    std::string sample(const std::string& name) const {
        return testsupport::readWholeFile(QVX_SOURCE_DIR "/examples/host/qvx/main/" + name);
    }
    std::string file(const std::string& name) const { return testsupport::readWholeFile(main(name)); }
};

struct Session {
    ChildProgram door;
    int port = testsupport::freeLoopbackPort();

    bool start(const Board& board, const std::string& scheme, const std::string& workDir = "",
               std::vector<std::string> env = {}, const std::string& options = "") {
        env.push_back("DOS_DRIVE_C=" + board.dir.path());
        env.push_back("DOS_CONSOLE=none");
        env.push_back("DOS_COM1=" + scheme + "127.0.0.1:" + std::to_string(port) + options);
        return door.start(testsupport::builtProgram("qvxdemo"), {}, workDir.empty() ? board.main() : workDir, env);
    }
};

struct LineCase {
    const char* name;
    const char* scheme;
    bool telnet;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class QvxdemoLineTest : public ::testing::TestWithParam<LineCase> {};

// The whole door: the caller sees the text file in its graphics variant with
// the nested NEWS, the greeting with its macros and the prompt; the answer
// goes into the log, indented; the session goes back to the host.
TEST_P(QvxdemoLineTest, ShowsTheDemoAsksAndHandsTheCallerBack) {
    const LineCase& c = GetParam();
    Board board;
    Session session;
    ASSERT_TRUE(session.start(board, c.scheme));
    LineCaller caller(testsupport::connectLoopback(session.port), c.telnet);
    ASSERT_TRUE(caller.connected());
    ASSERT_TRUE(caller.waitFor(QUESTION)) << caller.received();
    const std::string& seen = caller.received();
    EXPECT_NE(seen.find(DEMOG_MARK), std::string::npos);
    EXPECT_NE(seen.find(NEWS_MARK), std::string::npos);
    EXPECT_NE(seen.find("connected at 38400 bps"), std::string::npos) << "@BPS@ in the text file";
    const std::size_t greeting = seen.find(GREETING);
    ASSERT_NE(greeting, std::string::npos);
    EXPECT_NE(seen.find(" minutes left.", greeting), std::string::npos);
    EXPECT_LT(greeting, seen.find(QUESTION));
    ASSERT_TRUE(caller.waitFor(FIELD));

    caller.type("Deep blue\r");
    EXPECT_TRUE(caller.waitFor("Deep blue"));
    EXPECT_EQ(session.door.wait(20), 0) << session.door.errorOutput();

    const std::string log = board.file("caller");
    const std::string before = board.sample("caller");
    ASSERT_EQ(log.size(), before.size() + LOG_LINE);
    EXPECT_EQ(log.substr(0, before.size()), before) << "the host's lines stay as they were";
    EXPECT_EQ(log.substr(before.size()), "      Favourite colour: Deep blue" + std::string(29, ' ') + "\r\n");

    // QUORVEX.SYS written back (the door loaded USERS.SYS): same size, the
    // caller's first name in name case, and the minutes left at most the 60
    // the host handed over.
    const std::string sys = board.file("quorvex.sys");
    ASSERT_EQ(sys.size(), board.sample("quorvex.sys").size());
    EXPECT_EQ(sys.substr(25, 4), "Alex");
    const int minutesLeft = static_cast<std::uint8_t>(sys[109]) | static_cast<std::uint8_t>(sys[110]) << 8;
    EXPECT_GT(minutesLeft, 0);
    EXPECT_LE(minutesLeft, 60);
    // USERS.SYS: updated in place, the host's bytes beyond the door's kept.
    const std::string users = board.file("users.sys");
    const std::string usersBefore = board.sample("users.sys");
    ASSERT_EQ(users.size(), usersBefore.size());
    EXPECT_NE(users, usersBefore);
}

INSTANTIATE_TEST_SUITE_P(Lines, QvxdemoLineTest,
                         ::testing::Values(LineCase{"telnet", "telnet-listen:", true},
                                           LineCase{"raw", "listen:", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The port runs at the speed QUORVEX.SYS gives (offset 13, five characters):
// on a throttled line the same session at 4,800 bps takes many times as long
// to reach the question as at 115,200 ("11520", the field cut to its width).
// A port left at the driver's default speed would take the same time at both.
TEST(QvxdemoTest, AThrottledLineRunsAtTheExchangeFilesSpeed) {
    const auto secondsToTheQuestion = [](const char* speed) {
        Board board;
        std::string sys = board.file("quorvex.sys");
        sys.replace(13, 5, speed);
        EXPECT_TRUE(testsupport::writeWholeFile(board.main("quorvex.sys"), sys));
        ChildProgram door;
        const int port = testsupport::freeLoopbackPort();
        EXPECT_TRUE(door.start(testsupport::builtProgram("qvxdemo"), {}, board.main(),
                               {"DOS_DRIVE_C=" + board.dir.path(), "DOS_CONSOLE=none",
                                "DOS_COM1=listen:127.0.0.1:" + std::to_string(port) + ",throttle"}));
        LineCaller caller(testsupport::connectLoopback(port), false);
        // From the first byte: the door's start-up is not the line's.
        EXPECT_TRUE(caller.waitFor("\x1b", 20));
        const auto first = std::chrono::steady_clock::now();
        EXPECT_TRUE(caller.waitFor(FIELD, 30)) << caller.received();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        caller.hangUp();
        EXPECT_EQ(door.wait(CARRIER_GRACE_SECONDS), 0) << door.errorOutput();
        return seconds;
    };
    const double slow = secondsToTheQuestion("4800 ");
    const double fast = secondsToTheQuestion("11520");
    // 24 times the speed; a loaded machine only makes the fast run slower.
    EXPECT_GT(slow, 4 * fast) << "4800 bps: " << slow << " s, 115200 bps: " << fast << " s";
}

// A text longer than the caller's page (23 lines in USERS.SYS) stops at the
// more prompt; NS shows the rest without stopping, and the door goes on.
TEST(QvxdemoTest, PagesALongTextWithTheMorePrompt) {
    Board board;
    std::string news;
    for (int line = 1; line <= 60; ++line) news += "News line " + std::to_string(line) + "\r\n";
    ASSERT_TRUE(testsupport::writeWholeFile(board.main("news"), news));
    Session session;
    ASSERT_TRUE(session.start(board, "listen:"));
    LineCaller caller(testsupport::connectLoopback(session.port), false);
    const char more[] = "Continue: (Y)es, (N)o or (NS) non-stop";
    ASSERT_TRUE(caller.waitFor(more)) << caller.received();
    EXPECT_NE(caller.received().find("News line 10\r\n"), std::string::npos);
    EXPECT_EQ(caller.received().find("News line 30\r\n"), std::string::npos) << "past the page";
    caller.type("NS\r");
    ASSERT_TRUE(caller.waitFor(FIELD)) << caller.received();
    const std::string& seen = caller.received();
    EXPECT_NE(seen.find("News line 60\r\n"), std::string::npos);
    EXPECT_EQ(seen.find(more, seen.find(more) + 1), std::string::npos) << "NS stops no more";
    caller.type("Grey\r");
    EXPECT_EQ(session.door.wait(20), 0) << session.door.errorOutput();
}

// The caller hangs up at the prompt: the hang-up path ends the door within
// the carrier grace with exit code 0, nothing logged for the answer, the log
// left in whole lines.
TEST(QvxdemoTest, CallerHangingUpAtThePromptEndsTheDoor) {
    Board board;
    Session session;
    ASSERT_TRUE(session.start(board, "telnet-listen:"));
    LineCaller caller(testsupport::connectLoopback(session.port), true);
    ASSERT_TRUE(caller.waitFor(FIELD)) << caller.received();
    caller.type("Gre");
    ASSERT_TRUE(caller.waitFor("Gre"));
    const auto hungUp = std::chrono::steady_clock::now();
    caller.hangUp();
    EXPECT_EQ(session.door.wait(CARRIER_GRACE_SECONDS), 0) << session.door.errorOutput();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - hungUp).count(), CARRIER_GRACE_SECONDS);
    const std::string log = board.file("caller");
    EXPECT_EQ(log.size() % LOG_LINE, 0u);
    EXPECT_EQ(log.find("Favourite colour"), std::string::npos);
}

// A caller who sends a burst of sequences that give no key at the prompt and
// closes behind it: at 4,800 bps the burst alone would take 100 s through the
// port, but the close is seen at once and the door ends within the grace.
TEST(QvxdemoTest, ACloseBehindUnreadBytesEndsTheDoor) {
    Board board;
    std::string sys = board.file("quorvex.sys");
    sys.replace(13, 5, "4800 ");
    ASSERT_TRUE(testsupport::writeWholeFile(board.main("quorvex.sys"), sys));
    Session session;
    ASSERT_TRUE(session.start(board, "listen:", "", {}, ",throttle"));
    LineCaller caller(testsupport::connectLoopback(session.port), false);
    ASSERT_TRUE(caller.waitFor(FIELD)) << caller.received();
    std::string burst;
    while (burst.size() < 48 * 1024) burst += "\x1b[1;2x";
    caller.type(burst);
    caller.stopSending();   // the close, with the caller still reading what comes
    EXPECT_TRUE(caller.waitForHangUp(CARRIER_GRACE_SECONDS));
    EXPECT_EQ(session.door.wait(CARRIER_GRACE_SECONDS), 0) << session.door.errorOutput();
    EXPECT_EQ(board.file("caller").find("Favourite colour"), std::string::npos);
}

// The caller's line on a terminal in cooked mode, as a board hands a door a
// pseudo-terminal (DOS_COM1=stdio): raw while the door runs, so the caller's
// typing is echoed once (by the door) and Enter arrives as CR; the terminal's
// own settings back when the door ends, and when a signal ends it.
TEST(QvxdemoTest, AStdioTerminalIsRawWhileTheDoorRunsAndRestoredAfter) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "ended by SIGTERM at the prompt" : "the session's end");
        Board board;
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_NE(before.c_lflag & ECHO, 0u) << "a cooked terminal to start with";
        ChildProgram door;
        ASSERT_TRUE(door.start(testsupport::builtProgram("qvxdemo"), {}, board.main(),
                               {"DOS_DRIVE_C=" + board.dir.path(), "DOS_COM1=stdio"}, slave, slave));
        LineCaller caller(master, false);
        ASSERT_TRUE(caller.waitFor(FIELD)) << caller.received() << door.errorOutput();
        const std::size_t typedAt = caller.received().size();
        if (killed) {
            kill(door.pid(), SIGTERM);
            door.wait(20);
        } else {
            caller.type("Deep blue\r");
            EXPECT_EQ(door.wait(20), 0) << door.errorOutput();
            const std::string echoed = caller.received().substr(typedAt);
            EXPECT_EQ(echoed.find("Deep blue"), echoed.rfind("Deep blue")) << "echoed twice: " << echoed;
            EXPECT_NE(board.file("caller").find("Favourite colour: Deep blue"), std::string::npos);
        }
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        close(slave);
    }
}

// A caller with no minutes left: the monitor's time check shows record 4 at
// the first output and ends the door through the hang-up path, code 0.
TEST(QvxdemoTest, AnExpiredTimeLimitEndsWithRecord4) {
    Board board;
    std::string sys = board.file("quorvex.sys");
    sys[109] = sys[110] = '\0';   // minutes left
    ASSERT_TRUE(testsupport::writeWholeFile(board.main("quorvex.sys"), sys));
    Session session;
    ASSERT_TRUE(session.start(board, "listen:"));
    LineCaller caller(testsupport::connectLoopback(session.port), false);
    EXPECT_TRUE(caller.waitFor("Your time is up for this call.  Thanks for calling!")) << caller.received();
    EXPECT_TRUE(caller.waitForHangUp(CARRIER_GRACE_SECONDS));
    EXPECT_EQ(session.door.wait(10), 0) << session.door.errorOutput();
    EXPECT_EQ(caller.received().find(QUESTION), std::string::npos);
}

// Broken or missing host files, as the host's batch file sees them.
TEST(QvxdemoTest, MissingQvxTextEndsWith99AndItsMessage) {
    Board board;
    ASSERT_EQ(std::remove(board.main("qvxtext").c_str()), 0);
    Session session;
    ASSERT_TRUE(session.start(board, "listen:"));
    EXPECT_EQ(session.door.wait(20), 99);
    const std::string err = session.door.errorOutput();
    EXPECT_NE(err.find("C:\\QVX\\MAIN\\QVXTEXT is unavailable!"), std::string::npos) << err;
    EXPECT_NE(err.find("Exiting to DOS!"), std::string::npos) << err;
    EXPECT_EQ(board.file("quorvex.sys"), board.sample("quorvex.sys")) << "a fatal exit writes nothing back";
}

TEST(QvxdemoTest, NoQuorvexDatAnywhereEndsWithZeroAndTouchesNothing) {
    Board board;
    testsupport::TempDir elsewhere;
    Session session;
    ASSERT_TRUE(session.start(board, "listen:", elsewhere.path()));
    EXPECT_EQ(session.door.wait(20), 0) << session.door.errorOutput();
    EXPECT_EQ(board.file("caller"), board.sample("caller"));
    EXPECT_NE(session.door.errorOutput().find("Can't find quorvex.dat"), std::string::npos) << "said without a console";
}

// Without a console, what the sysop must know of the start goes to standard
// error: a remote caller with no line behind the port, a local caller whom no
// keyboard can answer. The exit statuses are as without the message.
TEST(QvxdemoTest, WithoutAConsoleTheSysopIsToldOnStandardError) {
    struct HeadlessCase {
        const char* name;
        const char* line;       // DOS_COM1, or null for none
        bool local;             // QUORVEX.SYS names a local caller
        const char* message;
    };
    const HeadlessCase cases[] = {
        {"remote caller, no DOS_COM1", nullptr, false, "COM1 has no line for the remote caller"},
        {"remote caller, unusable DOS_COM1", "bogus:1", false, "COM1 has no line for the remote caller"},
        {"local caller", nullptr, true, "The caller is local and there is no local console"},
    };
    for (const HeadlessCase& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        if (c.local) {
            std::string sys = board.file("quorvex.sys");
            sys.replace(18, 5, "Local");
            ASSERT_TRUE(testsupport::writeWholeFile(board.main("quorvex.sys"), sys));
        }
        std::vector<std::string> env{"DOS_DRIVE_C=" + board.dir.path(), "DOS_CONSOLE=none"};
        if (c.line != nullptr) env.push_back(std::string("DOS_COM1=") + c.line);
        ChildProgram door;
        ASSERT_TRUE(door.start(testsupport::builtProgram("qvxdemo"), {}, board.main(), env));
        if (c.local) {
            // The door waits for its keyboard time-out; the message comes first.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (door.errorOutput().find(c.message) == std::string::npos && std::chrono::steady_clock::now() < until) {
                usleep(20000);
            }
        } else {
            EXPECT_EQ(door.wait(20), 0);
        }
        EXPECT_NE(door.errorOutput().find(c.message), std::string::npos) << door.errorOutput();
    }
}

// Started outside the node folder, the door finds the board through QVXDAT,
// QVXDRIVE and QVXDIR and writes QUORVEX.SYS back where the host keeps it.
TEST(QvxdemoTest, FindsTheBoardThroughTheEnvironment) {
    Board board;
    testsupport::TempDir elsewhere;
    Session session;
    ASSERT_TRUE(session.start(board, "listen:", elsewhere.path(),
                              {"QVXDAT=C:\\QVX\\MAIN\\QUORVEX.DAT", "QVXDRIVE=C:", "QVXDIR=\\QVX\\MAIN"}));
    LineCaller caller(testsupport::connectLoopback(session.port), false);
    ASSERT_TRUE(caller.waitFor(FIELD)) << caller.received();
    caller.type("Red\r");
    EXPECT_EQ(session.door.wait(20), 0) << session.door.errorOutput();
    EXPECT_NE(board.file("caller").find("Favourite colour: Red"), std::string::npos);
    EXPECT_NE(board.file("quorvex.sys"), board.sample("quorvex.sys"));
    EXPECT_FALSE(testsupport::fileExists(elsewhere.file("QUORVEX.SYS")));
}

// As a Linux board runs a door: socat accepts telnet connections and starts
// qvxdemo for each on the connection's socket (telnet-fd:0), and the system's
// telnet client, driven by expect, is the caller.
TEST(QvxdemoTest, UnderSocatWithTheSystemsTelnetAsTheCaller) {
    Board board;
    const int port = testsupport::freeLoopbackPort();
    ChildProgram socat;
    const std::string door = "SYSTEM:cd '" + board.main() + "' && exec '" + testsupport::builtProgram("qvxdemo") + "',nofork";
    ASSERT_TRUE(socat.start("socat", {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", door}, board.main(),
                            {"DOS_DRIVE_C=" + board.dir.path(), "DOS_COM1=telnet-fd:0", "DOS_CONSOLE=none"}));
    ASSERT_EQ(socat.wait(0.3), -1) << "socat is missing or failed (scripts/setup installs it): " << socat.errorOutput();
    const std::string script = board.dir.file("caller.exp");
    // (expect takes a braced list of patterns only when it spans lines.)
    ASSERT_TRUE(testsupport::writeWholeFile(script,
        "set timeout 15\n"
        "spawn telnet 127.0.0.1 " + std::to_string(port) + "\n"
        "expect {\n  \"What is your favourite colour\" {}\n  timeout { exit 2 }\n  eof { exit 3 }\n}\n"
        "send \"Violet\\r\"\n"
        "expect {\n  \"Connection closed by foreign host\" {}\n  timeout { exit 4 }\n}\n"
        "exit 0\n"));
    const testsupport::ProgramResult r = testsupport::runProgram("/usr/bin/expect", {script}, {.timeoutMs = 30000});
    EXPECT_EQ(r.status, 0) << "expect (scripts/setup installs expect and telnet): " << r.out << r.err;
    EXPECT_NE(r.out.find("Hello Alex, you have "), std::string::npos) << r.out;
    EXPECT_NE(board.file("caller").find("      Favourite colour: Violet"), std::string::npos);
}

TEST(QvxdemoTest, RefusesArguments) {
    const testsupport::ProgramResult r = testsupport::runProgram(testsupport::builtProgram("qvxdemo"), {"x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
}

}  // namespace
