// Carrier lost at each point of a session: the door must end through the
// hang-up path with status 0, leave the host's files whole, and write back
// what a session that far has to give. qvxdemo as a process for the points
// of its own session; the door in-process for the points qvxdemo never
// reaches (the more prompt, a chat, a DOS shell, the write-back's retries);
// qvxdemo on a pseudo-terminal for the sysop's shell with a real program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "comm/comm_session.h"
#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "door/door_exit.h"
#include "door/door_start.h"
#include "door/dos_shell.h"
#include "host/caller_log.h"
#include "host/qvx_text.h"
#include "host/text_file.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/dos_exec.h"
#include "platform/faults.h"
#include "platform/keyboard.h"
#include "terminal/output.h"
#include "tests/support/door_session.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/line_caller.h"
#include "tests/support/sample_board.h"
#include "tests/support/test_support.h"
#include "util/door_state.h"
#include "util/text_edit.h"

namespace {

using testsupport::DemoBoard;
using testsupport::DemoCall;

constexpr std::size_t FIRST_NAME = 25;   // QUORVEX.SYS: "ALEX" goes back as "Alex"

struct CarrierCase {
    const char* name;
    DemoCall call;
    // Whether the answer is in the log. The answer and the drop arrive
    // together when the caller types and hangs up at once: the door may see
    // either first.
    enum class Logged { No, Yes, Either } logged;
};

void PrintTo(const CarrierCase& c, std::ostream* os) { *os << c.name; }

DemoCall hangingUpAt(const std::string& text) {
    DemoCall call;
    call.hangUpAt = text;
    return call;
}

DemoCall hangingUp(bool atOnce, bool afterAnswer) {
    DemoCall call;
    call.hangUpAtOnce = atOnce;
    call.hangUpAfterAnswer = afterAnswer;
    return call;
}

class DoorCarrierTest : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(DoorCarrierTest, EndsThroughTheHangUpPath) {
    const CarrierCase& c = GetParam();
    testsupport::TempDir dir;
    DemoBoard::lay(dir.path());
    const std::string main = DemoBoard::main(dir.path());
    const std::string report = dir.file("exit-report");
    const testsupport::ProgramResult r =
        testsupport::runDemo(dir.path(), {"DOS_CLOCK=virtual", testsupport::exitReportSetting(report)}, c.call);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    testsupport::expectNothingHeldAtExit(report, 0);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    // The point was reached: the line dropped there, not after the door's end.
    if (!c.call.hangUpAt.empty()) {
        EXPECT_NE(r.out.find(c.call.hangUpAt), std::string::npos) << r.out;
    }
    const std::string log = testsupport::readWholeFile(main + "/caller");
    const std::string before = DemoBoard::sample("caller");
    std::string why;
    EXPECT_TRUE(testsupport::demoLogWhole(log, &why)) << why;
    const bool logged = log.find(testsupport::demoLogLine("Deep blue")) != std::string::npos;
    if (c.logged != CarrierCase::Logged::Either) {
        EXPECT_EQ(logged, c.logged == CarrierCase::Logged::Yes) << log.substr(before.size());
    }
    // The caller goes back to the host with the door's update, however the
    // call ended: QUORVEX.SYS whole, the name as the door writes it.
    const std::string sys = testsupport::readWholeFile(main + "/quorvex.sys");
    ASSERT_EQ(sys.size(), DemoBoard::sample("quorvex.sys").size());
    EXPECT_EQ(sys.substr(FIRST_NAME, 4), "Alex");
    EXPECT_EQ(testsupport::readWholeFile(main + "/users.sys").size(), DemoBoard::sample("users.sys").size());
}

INSTANTIATE_TEST_SUITE_P(
    Points, DoorCarrierTest,
    ::testing::Values(CarrierCase{"BeforeStartUpFinishes", hangingUp(true, false), CarrierCase::Logged::No},
                      CarrierCase{"WhileTheTextFileDrains", hangingUpAt("the ANSI graphics variant"), CarrierCase::Logged::No},
                      CarrierCase{"AtTheGreeting", hangingUpAt("Hello Alex"), CarrierCase::Logged::No},
                      CarrierCase{"AtThePrompt", hangingUpAt(testsupport::DEMO_FIELD), CarrierCase::Logged::No},
                      CarrierCase{"RightAfterTheAnswer", hangingUp(false, true), CarrierCase::Logged::Either}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The sample text never fills a page, and qvxdemo never chats or runs a
// program, so the points inside the more prompt, a chat and a DOS shell, and
// inside the write-back, are reached in one program: the door started as qvxdemo starts it on a copy of the sample
// board, its caller on the loopback modem hanging up at the point, the
// program's end caught by the terminate hook.

namespace {

constexpr std::uint16_t DEMO_FLAGS = START_KEYBOARD_CHECK | START_TIME_CHECK | START_USERS_SYS | START_STATUS_LINES;
constexpr char MORE_PROMPT[] = "Continue: (Y)es, (N)o or (NS) non-stop";
constexpr char CHAT_BEGINS[] = "is breaking in to chat with you.";
constexpr char BACK_FROM_DOS[] = "The sysop is back.";
constexpr std::uint8_t SCAN_F5 = 63;
constexpr std::uint8_t SCAN_F10 = 68;
constexpr std::size_t MINUTES_LEFT = 109;   // QUORVEX.SYS: the minutes handed back to the host
constexpr std::uint32_t CHAT_TICKS = 5 * TICKS_PER_MINUTE + 182;   // five minutes and ten seconds
constexpr std::int64_t SHELL_NANOS = 10LL * 60 * 1000000000;      // ten minutes

// The BIOS tick count as memory holds it: read without a DOS or port call,
// so that a caller's condition, asked inside the platform, starts nothing.
std::uint32_t ticksNow() { return pc::peek32(pc::FarPtr{0x40, 0x6C}); }

class CarrierInSessionTest : public testsupport::SampleBoardTest {
protected:
    void SetUp() override {
        SampleBoardTest::SetUp();
        ASSERT_EQ(startDoor("DEMO", 0, 0, DEMO_FLAGS), 0);
        ASSERT_EQ(commSession.commOpened, 1);
    }
    // What the session does up to the point; the caller hangs up there.
    int runUntilTheEnd(const std::function<void()>& session) {
        return exitCodeOf([&] {
            session();
            ADD_FAILURE() << "the door went on after the caller hung up";
        });
    }
    // The hang-up path was taken (the line dropped and the port closed), the
    // program ended with 0, and the host has its files whole: QUORVEX.SYS
    // with the door's update, USERS.SYS as the Parts leave it, the log's
    // lines whole.
    void expectHandedBack(int code, bool usersUpdated, bool hangUpPath = true) {
        EXPECT_TRUE(modem.hungUp) << "the point was reached";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(doorState.carrierLost, hangUpPath ? 1 : 0);
        EXPECT_EQ(doorExitState.hangUpOnExit, hangUpPath ? 1 : 0);
        EXPECT_EQ(modem.dtrDrops, hangUpPath ? 1 : 0) << "the port hung up as it closed";
        EXPECT_EQ(comPort.isOpen, 0);
        EXPECT_EQ(callerLogState.callerLogHandle, 0);
        EXPECT_EQ(qvxTextState.qvxTextHandle, 0);
        const std::string sys = testsupport::readWholeFile(nodeFile("quorvex.sys"));
        ASSERT_EQ(sys.size(), sample("quorvex.sys").size());
        EXPECT_EQ(sys.substr(FIRST_NAME, 4), "Alex") << "QUORVEX.SYS written back";
        const std::string users = testsupport::readWholeFile(nodeFile("users.sys"));
        ASSERT_EQ(users.size(), sample("users.sys").size());
        if (usersUpdated) {
            EXPECT_NE(users, sample("users.sys"));
        } else {
            EXPECT_EQ(users, sample("users.sys")) << "only the normal end updates USERS.SYS";
        }
        std::string why;
        EXPECT_TRUE(testsupport::demoLogWhole(testsupport::readWholeFile(nodeFile("caller")), &why)) << why;
    }
    int minutesWrittenBack() {
        const std::string sys = testsupport::readWholeFile(nodeFile("quorvex.sys"));
        return sys.size() < MINUTES_LEFT + 2 ? -1 : static_cast<std::uint8_t>(sys[MINUTES_LEFT]) |
                                                     static_cast<std::uint8_t>(sys[MINUTES_LEFT + 1]) << 8;
    }
    // A program for the DOS shell: it appends a line to the caller log, as a
    // DOS program may while the door waits.
    std::string logWritingProgram() {
        const std::string host = nodeFile("logline.sh");
        EXPECT_TRUE(testsupport::writeWholeFile(
            host, "#!/bin/sh\nprintf '%-62s\\r\\n' 'Line of the program' >> '" + nodeFile("caller") + "'\n"));
        chmod(host.c_str(), 0755);
        return "C:\\QVX\\MAIN\\LOGLINE.SH";
    }
};

// A text longer than the caller's page: the caller hangs up at the more
// prompt; the rest of the text is never sent.
TEST_F(CarrierInSessionTest, InsideTheMorePrompt) {
    std::string text;
    for (int line = 1; line <= 80; ++line) text += "Line " + std::to_string(line) + " of the long text\r\n";
    ASSERT_TRUE(testsupport::writeWholeFile(nodeFile("long"), text));
    modem.hangUpWhen = [this] { return modem.wasSent(MORE_PROMPT); };
    const int code = runUntilTheEnd([] {
        setPaging(0);   // a display pages unless the caller asked for non-stop
        displayTextFile("LONG", VARIANT_ALL);
    });
    expectHandedBack(code, false);
    EXPECT_EQ(modem.fromUart.find("Line 80 of"), std::string::npos);
}

// The sysop breaks in with F10; five minutes into the chat the caller hangs
// up, and the chat ends with the door. The chat's time is not the caller's:
// the whole minutes of it go back to the host with the rest of the time left.
TEST_F(CarrierInSessionTest, InsideAChat) {
    const int minutesBefore = static_cast<int>(minutesLeft());
    std::uint32_t chatBegan = 0;
    modem.hangUpWhen = [this, &chatBegan] {
        if (chatBegan == 0 && modem.wasSent(CHAT_BEGINS)) chatBegan = ticksNow();
        return chatBegan != 0 && ticksNow() - chatBegan >= CHAT_TICKS;
    };
    pc::pushKey(SCAN_F10, 0);
    const int code = runUntilTheEnd([] { printLine("A line after which the sysop's key is read"); });
    expectHandedBack(code, false);
    EXPECT_EQ(doorState.timeLimitCheckOn, 0);
    EXPECT_EQ(doorState.inactivityArmed, 0);
    EXPECT_GE(minutesWrittenBack(), minutesBefore - 1) << "the chat's minutes given back";
}

// The caller hangs up while a DOS program runs, ten minutes of it (the
// sysop's F5 shell, or a program the door runs itself): the door finds the
// carrier gone when it takes the port back and ends before telling the
// caller it is back. The program's line in the caller log stays whole. The
// sysop's time in the shell is given back, as when the caller waits it out;
// the door's own program is the caller's time.
struct ShellCase {
    const char* name;
    bool sysopShell;
};
constexpr ShellCase SHELL_CASES[] = {{"the sysop's shell", true}, {"the door's program", false}};

TEST_F(CarrierInSessionTest, InsideADosShell) {
    for (const ShellCase& c : SHELL_CASES) {
        SCOPED_TRACE(c.name);
        restart();
        const std::string program = logWritingProgram();
        const std::uint32_t runsBefore = dos::execState.programsRun;
        // The program takes no time of the virtual clock: its ten minutes
        // pass as it ends.
        modem.hangUpWhen = [runsBefore] {
            if (dos::execState.programsRun == runsBefore) return false;
            pc::advanceClock(SHELL_NANOS);
            return true;
        };
        const int minutesBefore = static_cast<int>(minutesLeft());
        int code = -1;
        if (c.sysopShell) {
            copyBounded(doorStart.commandInterpreter, program.c_str(), COMMAND_INTERPRETER_SIZE);
            pc::pushKey(SCAN_F5, 0);
            code = runUntilTheEnd([] { printLine("A line after which the sysop's key is read"); });
        } else {
            code = runUntilTheEnd([&] { dosShell(program.c_str(), "", SHELL_DIRECT, false); });
        }
        expectHandedBack(code, false);
        EXPECT_EQ(dos::execState.programsRun, runsBefore + 1);
        EXPECT_EQ(modem.fromUart.find(BACK_FROM_DOS), std::string::npos);
        const std::string log = testsupport::readWholeFile(nodeFile("caller"));
        EXPECT_NE(log.find("Line of the program"), std::string::npos) << log;
        if (c.sysopShell) {
            EXPECT_GE(minutesWrittenBack(), minutesBefore - 1) << "the sysop's minutes given back";
        } else {
            EXPECT_LE(minutesWrittenBack(), minutesBefore - 10) << "the program's minutes are the caller's";
        }
    }
}

// The caller hangs up during the normal end's write-back. Where another
// node holds a file, the retry's report polls the session, finds the carrier
// gone and takes the hang-up path from there: held USERS.SYS, the update
// gives way to the exit (USERS.SYS as the host left it, QUORVEX.SYS written);
// held QUORVEX.SYS, the exit under way goes on, writes it once the other
// node lets go, and hangs up as it closes the port. With no file error
// nothing looks at the line until the port closes, and the orderly end
// finishes as it began.
struct WriteBackCase {
    const char* name;
    bool held;
    pc::FaultKind kind;
    std::uint32_t callsFirst;   // calls of the kind in the normal end that pass before the other node holds on
    std::uint16_t error;
    bool usersUpdated;
    bool hangUpPath;
};
constexpr WriteBackCase WRITE_BACK_CASES[] = {
    {"USERS.SYS held by another node", true, pc::FaultKind::OPEN, 0, dos::error::SHARING_VIOLATION, false, true},
    {"USERS.SYS's record locked by another node", true, pc::FaultKind::WRITE, 0, dos::error::LOCK_VIOLATION, false,
     true},
    {"QUORVEX.SYS held by another node", true, pc::FaultKind::OPEN, 1, dos::error::SHARING_VIOLATION, true, true},
    {"no file error", false, pc::FaultKind::OPEN, 0, 0, true, false},
};

TEST_F(CarrierInSessionTest, DuringTheWriteBack) {
    for (const WriteBackCase& c : WRITE_BACK_CASES) {
        SCOPED_TRACE(c.name);
        restart();
        if (c.held) {
            pc::Fault fault;
            fault.kind = c.kind;
            fault.skip = c.callsFirst;
            fault.count = 12;   // past the quick retries, well inside the retry time
            fault.error = dos::ExtendedError{c.error, dos::errclass::LOCKED,
                                             dos::action::DELAYED_RETRY, dos::locus::BLOCK_DEVICE};
            pc::injectFault(fault);
            modem.hangUpWhen = [] { return pc::faultsInjected() > 0; };
        } else {
            modem.hangUpWhen = [] { return doorExitState.exitInProgress != 0; };
        }
        const int code = exitCodeOf([] { finishDoor(true); });
        pc::clearFaults();
        expectHandedBack(code, c.usersUpdated, c.hangUpPath);
    }
}

}  // namespace

// What only a process shows: the sysop's F5 shell on a real terminal (a
// pseudo-terminal the test holds), its program still running when the
// caller's end of the TCP connection closes. The door has the port closed
// meanwhile; it must learn of the hang-up as it takes the line back, and end
// through the hang-up path without telling the caller that it is back. The
// caller stops sending but goes on reading, so that anything the door still
// says shows.

namespace {

// The pseudo-terminal's master side, read all the time so that the door's
// drawing never fills it.
class SysopTerminal {
public:
    SysopTerminal() {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                if (read(master_, buffer, sizeof buffer) <= 0) break;   // EIO once no one holds the slave
            }
        });
    }
    ~SysopTerminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    SysopTerminal(const SysopTerminal&) = delete;
    SysopTerminal& operator=(const SysopTerminal&) = delete;

    bool open() const { return master_ >= 0; }
    int slave() const { return slave_; }
    void type(const std::string& keys) const { (void)!write(master_, keys.data(), keys.size()); }

private:
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

constexpr char XTERM_F5[] = "\x1b[15~";

bool appears(const std::string& path, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 50) && !testsupport::fileExists(path); ++i) usleep(20000);
    return testsupport::fileExists(path);
}

TEST(DoorCarrierShellTest, TheCallerHangsUpWhileTheSysopsShellRuns) {
    testsupport::TempDir dir;
    DemoBoard::lay(dir.path());
    const std::string main = DemoBoard::main(dir.path());
    // The sysop's shell: it says it has started and waits (ten seconds at
    // most) for the test to let it end.
    const std::string shell = dir.file("shell.sh");
    ASSERT_TRUE(testsupport::writeWholeFile(shell, "#!/bin/sh\n: > '" + dir.file("started") +
                                                       "'\ni=0\nwhile [ ! -e '" + dir.file("go") +
                                                       "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"));
    chmod(shell.c_str(), 0755);

    SysopTerminal terminal;
    ASSERT_TRUE(terminal.open());
    const int port = testsupport::freeLoopbackPort();
    ASSERT_GT(port, 0);
    testsupport::ChildProgram door;
    ASSERT_TRUE(door.start(testsupport::builtProgram("qvxdemo"), {}, main,
                           {"DOS_DRIVE_C=" + dir.path(), "DOS_COM1=listen:127.0.0.1:" + std::to_string(port),
                            "TERM=xterm", "COMSPEC=" + shell, testsupport::exitReportSetting(dir.file("exit-report"))},
                           terminal.slave(), terminal.slave()));
    testsupport::LineCaller caller(testsupport::connectLoopback(port), false);
    ASSERT_TRUE(caller.connected());
    ASSERT_TRUE(caller.waitFor(testsupport::DEMO_QUESTION));

    terminal.type(XTERM_F5);
    EXPECT_TRUE(caller.waitFor("The sysop has gone to DOS")) << caller.received();
    ASSERT_TRUE(appears(dir.file("started"), 10)) << "the shell never ran";
    caller.stopSending();
    usleep(100000);   // the end of the line reaches the door's socket while the shell still runs
    ASSERT_TRUE(testsupport::writeWholeFile(dir.file("go"), ""));

    EXPECT_TRUE(caller.waitForHangUp(20));
    EXPECT_EQ(door.wait(20), 0) << door.errorOutput();
    testsupport::expectNothingHeldAtExit(dir.file("exit-report"), 0);
    EXPECT_EQ(caller.received().find(BACK_FROM_DOS), std::string::npos) << "told a caller who is gone";
    const std::string sys = testsupport::readWholeFile(main + "/quorvex.sys");
    ASSERT_EQ(sys.size(), DemoBoard::sample("quorvex.sys").size());
    EXPECT_EQ(sys.substr(FIRST_NAME, 4), "Alex") << "QUORVEX.SYS written back";
    EXPECT_EQ(testsupport::readWholeFile(main + "/users.sys"), DemoBoard::sample("users.sys"))
        << "only the normal end updates USERS.SYS";
    std::string why;
    EXPECT_TRUE(testsupport::demoLogWhole(testsupport::readWholeFile(main + "/caller"), &why)) << why;
}

}  // namespace

