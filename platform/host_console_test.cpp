#include "platform/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/dos_exec.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/settings.h"

namespace {

// Every test of this binary boots the PC; run from a terminal, the console
// would take that terminal as soon as a test draws. Tests that want a console
// give it a pseudo-terminal of their own.
const bool headlessByDefault = [] {
    setenv("DOS_CONSOLE", "none", 0);
    return true;
}();

constexpr const char* TERMINAL_TYPE = "xterm-256color";
constexpr const char* ENTER_CA_MODE = "\x1b[?1049h";   // that type's smcup
constexpr const char* LEAVE_CA_MODE = "\x1b[?1049l";   // and rmcup

void putCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
    const auto offset = static_cast<std::uint16_t>((row * 80 + column) * 2);
    pc::poke8(pc::FarPtr{pc::COLOR_SEGMENT, offset}, character);
    pc::poke8(pc::FarPtr{pc::COLOR_SEGMENT, static_cast<std::uint16_t>(offset + 1)}, attribute);
}

// Everything the pty's master has for us within `waitMs`, or until `until`
// shows up in what was read.
std::string readMaster(int master, int waitMs, const std::string& until = {}) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
}

std::string drain(int master) { return readMaster(master, 50); }

// Whether any of the spellings of one SGR change is in the output.
bool hasSgr(const std::string& output, std::initializer_list<const char*> spellings) {
    for (const char* s : spellings) {
        if (output.find(s) != std::string::npos) return true;
    }
    return false;
}

// ---------------------------------------------------------------- settings

struct ModeCase {
    const char* name;
    const char* console;
    const char* com1;
    const char* com3;
    bool stdioIsTerminal;
    pc::ConsoleMode mode;
};
constexpr ModeCase MODE_CASES[] = {
    {"a terminal on stdio", nullptr, nullptr, nullptr, true, pc::ConsoleMode::TERMINAL},
    {"no terminal", nullptr, nullptr, nullptr, false, pc::ConsoleMode::HEADLESS},
    {"the caller's line on stdio", nullptr, nullptr, "stdio", true, pc::ConsoleMode::HEADLESS},
    {"stdio with options", nullptr, "stdio,utf8", nullptr, true, pc::ConsoleMode::HEADLESS},
    {"a socket line leaves stdio alone", nullptr, "fd:3", nullptr, true, pc::ConsoleMode::TERMINAL},
    {"forced off", "none", nullptr, nullptr, true, pc::ConsoleMode::HEADLESS},
    {"forced on over a stdio line", "terminal", "stdio", nullptr, false, pc::ConsoleMode::TERMINAL},
    {"an unknown value decides by the terminal", "maybe", nullptr, nullptr, true, pc::ConsoleMode::TERMINAL},
};

TEST(HostConsoleMode, FromTheSettings) {
    for (const ModeCase& c : MODE_CASES) {
        SCOPED_TRACE(c.name);
        // An empty override stands for unset, whatever the environment holds.
        pc::overrideSetting("CONSOLE", c.console ? c.console : "");
        pc::overrideSetting("COM1", c.com1 ? c.com1 : "");
        pc::overrideSetting("COM2", "");
        pc::overrideSetting("COM3", c.com3 ? c.com3 : "");
        pc::overrideSetting("COM4", "");
        EXPECT_EQ(pc::consoleModeFromSettings(c.stdioIsTerminal), c.mode);
    }
    pc::clearSettingOverrides();
}

// ---------------------------------------------------------------- in-process, on a pty

// The console on a pseudo-terminal of 80x25 that the test reads and types into.
class HostConsolePty : public testing::Test {
protected:
    void SetUp() override {
        pc::boot();
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        if (!pc::openHostConsole(slave_, slave_, TERMINAL_TYPE)) GTEST_SKIP() << "no terminfo for " << TERMINAL_TYPE;
        opening_ = drain(master_);
    }
    void TearDown() override {
        pc::closeHostConsole();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    // Types bytes on the terminal and lets the console read them.
    std::vector<std::uint16_t> type(const std::string& bytes) {
        EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        pollfd p{slave_, POLLIN, 0};
        poll(&p, 1, 2000);
        pc::readHostConsoleKeys();
        std::vector<std::uint16_t> keys;
        while (pc::keysWaiting() > 0) {
            pc::Registers regs;
            regs.setAh(pc::kbfn::READ);
            pc::softwareInterrupt(0x16, regs);
            keys.push_back(regs.ax);
        }
        return keys;
    }

    int master_ = -1, slave_ = -1;
    std::string opening_;
};

TEST_F(HostConsolePty, ShowsCp437AsUnicodeAndAttributesAsColours) {
    EXPECT_NE(opening_.find(ENTER_CA_MODE), std::string::npos);
    putCell(0, 0, 0xC9, 0x1F);   // double top-left corner, bright white on blue
    putCell(0, 1, 0xCD, 0x1F);
    putCell(0, 2, 0xBB, 0x1F);
    putCell(1, 0, 0x01, 0x1E);   // smiley, yellow on blue
    putCell(1, 1, 0xB1, 0x04);   // medium shade, red on black
    putCell(1, 2, 0x82, 0x8C);   // e acute, blinking bright red
    pc::refreshHostConsole();
    const std::string out = drain(master_);

    for (const char* glyph : {"\u2554", "\u2550", "\u2557", "\u263A", "\u2592", "\u00E9"}) {
        EXPECT_NE(out.find(glyph), std::string::npos) << glyph;
    }
    EXPECT_TRUE(hasSgr(out, {"\x1b[97m"})) << "bright white foreground";
    EXPECT_TRUE(hasSgr(out, {"\x1b[44m"})) << "blue background";
    EXPECT_TRUE(hasSgr(out, {"\x1b[93m"})) << "yellow (bright brown) foreground";
    EXPECT_TRUE(hasSgr(out, {"\x1b[31m"})) << "red foreground";
    EXPECT_TRUE(hasSgr(out, {"\x1b[5m", "\x1b[0;5m"})) << "blink";
    // The corner comes before its colours are dropped again: colour, then glyph.
    EXPECT_LT(out.find("\x1b[44m"), out.find("\u2554"));
}

TEST_F(HostConsolePty, RedrawsOnlyWhatChangedAndAtTheBoundedRate) {
    putCell(5, 10, 'A', 0x07);
    pc::refreshHostConsole();
    drain(master_);
    const std::uint64_t draws = pc::hostConsole.draws;

    pc::refreshHostConsole();   // nothing changed: nothing is sent
    EXPECT_EQ(pc::hostConsole.draws, draws);
    EXPECT_EQ(drain(master_), "");

    putCell(5, 11, 0xDB, 0x0A);   // full block, bright green
    pc::hostConsole.lastDraw = INT64_MAX / 2;   // as if just drawn
    pc::pollHostConsole();
    EXPECT_EQ(pc::hostConsole.draws, draws);
    pc::hostConsole.lastDraw = 0;
    pc::pollHostConsole();
    EXPECT_EQ(pc::hostConsole.draws, draws + 1);
    const std::string out = drain(master_);
    EXPECT_NE(out.find("\u2588"), std::string::npos);
    EXPECT_EQ(out.find('A'), std::string::npos) << "an unchanged cell was sent again";
    EXPECT_LT(out.size(), 200u) << testing::PrintToString(out);   // a repaint of 2000 cells is far more
}

// Event sources are asked when idle is about to sleep: this one looks at
// the terminal's end then.
int watchedTerminal = -1;
bool drawnAtSleep = false;
std::int64_t lookAtTerminal() {
    pollfd p{watchedTerminal, POLLIN, 0};
    drawnAtSleep = poll(&p, 1, 0) > 0;
    return pc::NO_EVENT;
}

TEST_F(HostConsolePty, AChangedScreenIsDrawnBeforeTheProgramSleeps) {
    pc::refreshHostConsole();
    drain(master_);
    putCell(3, 3, 'Z', 0x07);
    pc::hostConsole.lastDraw = 0;   // the rate limit allows a draw
    watchedTerminal = master_;
    pc::addEventSource(lookAtTerminal);
    pc::idle();
    pc::removeEventSource(lookAtTerminal);
    EXPECT_TRUE(drawnAtSleep);
    EXPECT_NE(drain(master_).find('Z'), std::string::npos);
}

TEST_F(HostConsolePty, CursorFollowsTheBiosDataArea) {
    pc::poke16(pc::bda::at(pc::bda::CURSOR_POSITIONS), (7 << 8) | 12);   // row 7, column 12
    putCell(0, 0, 'x', 0x07);
    pc::refreshHostConsole();
    EXPECT_NE(drain(master_).find("\x1b[8;13H"), std::string::npos);

    pc::poke16(pc::bda::at(pc::bda::CURSOR_SHAPE), 0x2000);   // start line bit 5: no cursor
    pc::refreshHostConsole();
    EXPECT_NE(drain(master_).find("\x1b[?25l"), std::string::npos);
}

TEST_F(HostConsolePty, Mode7ShowsTheMonochromeScreen) {
    pc::poke8(pc::bda::at(pc::bda::VIDEO_MODE), 7);
    pc::poke8(pc::FarPtr{pc::MDA_SEGMENT, 0}, 0xC4);   // single horizontal line, underlined
    pc::poke8(pc::FarPtr{pc::MDA_SEGMENT, 1}, 0x01);
    pc::poke8(pc::FarPtr{pc::MDA_SEGMENT, 2}, 'Q');     // attribute 00h: not shown
    pc::poke8(pc::FarPtr{pc::MDA_SEGMENT, 3}, 0x00);
    putCell(0, 5, 'C', 0x07);                           // the colour screen is not what mode 7 shows
    pc::refreshHostConsole();
    const std::string out = drain(master_);
    EXPECT_NE(out.find("\u2500"), std::string::npos);
    EXPECT_TRUE(hasSgr(out, {"\x1b[4m", "\x1b[0;4m"})) << "underline";
    EXPECT_EQ(out.find('Q'), std::string::npos);
    EXPECT_EQ(out.find('C'), std::string::npos);
}

struct KeyCase {
    const char* name;
    const char* bytes;
    std::vector<std::uint16_t> keys;
};
const KeyCase KEY_CASES[] = {
    {"letters and shifted characters", "aZ!~ ", {0x1E61, 0x2C5A, 0x0221, 0x297E, 0x3920}},
    {"enter, tab, backspace as DEL and as BS", "\r\t\x7f\b", {0x1C0D, 0x0F09, 0x0E08, 0x0E08}},
    {"control letters", "\x01\x03\x1a", {0x1E01, 0x2E03, 0x2C1A}},
    {"arrows", "\x1bOA\x1bOB\x1bOD\x1bOC", {0x4800, 0x5000, 0x4B00, 0x4D00}},
    {"function keys", "\x1bOP\x1bOS\x1b[15~\x1b[21~", {0x3B00, 0x3E00, 0x3F00, 0x4400}},
    {"shift and ctrl function keys", "\x1b[1;2P\x1b[1;5P", {0x5400, 0x5E00}},
    {"editing keys", "\x1bOH\x1bOF\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300}},
    {"ctrl arrows", "\x1b[1;5D\x1b[1;5C", {0x7300, 0x7400}},
    {"alt letters and digits", "\x1bx\x1bQ\x1b" "1", {0x2D00, 0x1000, 0x7800}},
    {"a lone escape", "\x1b", {0x011B}},
    {"escape before a key alt cannot reach", "\x1b\r", {0x011B, 0x1C0D}},
    {"UTF-8 as CP437 with scan code 0", "\xc3\xa9\xe2\x96\x91", {0x0082, 0x00B0}},
};

TEST_F(HostConsolePty, KeysArriveAsBiosScanCodes) {
    for (const KeyCase& c : KEY_CASES) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> got = type(c.bytes);
        // A sequence may arrive in two reads; give the rest a moment.
        for (int tries = 0; got.size() < c.keys.size() && tries < 20; ++tries) {
            const std::vector<std::uint16_t> more = type("");
            got.insert(got.end(), more.begin(), more.end());
        }
        EXPECT_EQ(got, c.keys);
    }
}

TEST_F(HostConsolePty, KeysBeyondAFullBufferWaitInTheTerminal) {
    const std::string typed = "abcdefghijklmnopqrst";   // 20 keys, room for 15
    ASSERT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    pollfd p{slave_, POLLIN, 0};
    poll(&p, 1, 2000);
    pc::readHostConsoleKeys();
    EXPECT_EQ(pc::keysWaiting(), pc::KEY_BUFFER_KEYS);
    std::string got;
    for (int round = 0; round < 2; ++round) {
        while (pc::keysWaiting() > 0) {
            pc::Registers regs;
            regs.setAh(pc::kbfn::READ);
            pc::softwareInterrupt(0x16, regs);
            got.push_back(static_cast<char>(regs.al()));
        }
        pc::readHostConsoleKeys();
    }
    EXPECT_EQ(got, typed);
    EXPECT_EQ(pc::keyboardBios.dropped, 0u);
}

TEST_F(HostConsolePty, CloseDrawsTheLastPictureAndRestoresTheTerminal) {
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    putCell(2, 2, 0x03, 0x0C);   // heart
    pc::closeHostConsole();
    const std::string out = drain(master_);
    const std::size_t heart = out.find("\u2665");
    ASSERT_NE(heart, std::string::npos);
    EXPECT_NE(out.find(LEAVE_CA_MODE, heart), std::string::npos);
    termios restored{};
    ASSERT_EQ(tcgetattr(slave_, &restored), 0);
    EXPECT_NE(restored.c_lflag & ICANON, 0u);
    EXPECT_NE(restored.c_lflag & ECHO, 0u);
    EXPECT_FALSE(pc::hostConsole.active);
}

// ---------------------------------------------------------------- a program on its own terminal

// A child process whose controlling terminal and stdio are a pty, running the
// PC the way a program does: pc::boot decides the console from the settings.
struct Child {
    pid_t pid = -1;
    int master = -1, slave = -1;
};

template <typename Body>
Child startChild(Body body) {
    Child child;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&child.master, &child.slave, nullptr, nullptr, &size) != 0) return child;
    child.pid = fork();
    if (child.pid == 0) {
        close(child.master);
        if (login_tty(child.slave) != 0) _exit(90);
        setenv("TERM", TERMINAL_TYPE, 1);
        for (const char* name : {"DOS_CONSOLE", "DOS_COM1", "DOS_COM2", "DOS_COM3", "DOS_COM4", "DOS_CLOCK"}) {
            unsetenv(name);
        }
        pc::clearSettingOverrides();
        pc::setTerminateHook(nullptr);
        body();
        _exit(91);
    }
    fcntl(child.master, F_SETFL, fcntl(child.master, F_GETFL) | O_NONBLOCK);
    return child;
}

void waitsForever() {
    for (;;) pc::idle();
}

TEST(HostConsoleProgram, TakesTheTerminalOnlyWhenItDrawsAndRestoresItOnSigterm) {
    Child child = startChild([] {
        pc::boot();
        for (int i = 0; i < 50; ++i) pc::interruptWindow();   // nothing drawn yet
        (void)!write(STDOUT_FILENO, "READY\n", 6);
        putCell(0, 0, 0xC9, 0x1F);
        waitsForever();
    });
    ASSERT_GT(child.pid, 0);
    const std::string before = readMaster(child.master, 5000, "READY");
    const std::string drawn = readMaster(child.master, 5000, "\u2554");
    if (drawn.find("\u2554") == std::string::npos) kill(child.pid, SIGKILL);
    EXPECT_EQ(before.find(ENTER_CA_MODE), std::string::npos) << "the terminal was taken before anything was drawn";
    EXPECT_NE(drawn.find(ENTER_CA_MODE), std::string::npos);
    ASSERT_NE(drawn.find("\u2554"), std::string::npos);

    kill(child.pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_NE(drain(child.master).find(LEAVE_CA_MODE), std::string::npos);
    termios restored{};
    ASSERT_EQ(tcgetattr(child.slave, &restored), 0);
    EXPECT_NE(restored.c_lflag & ICANON, 0u);
    EXPECT_NE(restored.c_lflag & ECHO, 0u);
    close(child.master);
    close(child.slave);
}

TEST(HostConsoleProgram, ExitShowsTheLastChangeThenRestores) {
    Child child = startChild([] {
        pc::boot();
        putCell(0, 0, 0xB0, 0x07);
        while (!pc::hostConsole.active) pc::idle();
        putCell(0, 1, 0x01, 0x0E);
        pc::hostConsole.lastDraw = INT64_MAX / 2;   // no redraw left before the end but the exit's
        pc::interruptWindow();
        pc::terminate(3);
    });
    ASSERT_GT(child.pid, 0);
    const std::string out = readMaster(child.master, 5000, LEAVE_CA_MODE);
    int status = 0;
    if (out.find(LEAVE_CA_MODE) == std::string::npos) kill(child.pid, SIGKILL);
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
    const std::size_t smiley = out.find("\u263A");
    ASSERT_NE(smiley, std::string::npos);
    EXPECT_LT(smiley, out.find(LEAVE_CA_MODE));
    close(child.master);
    close(child.slave);
}

}  // namespace

// A program's CON output (DOS handle 1 on the console's terminal) lands on
// the local screen through the BIOS teletype while the console shows it, not
// as raw bytes past the console; lent to a child program, the terminal is the
// child's and writes go straight to it again.
TEST_F(HostConsolePty, ConOutputGoesOntoTheLocalScreen) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_TRUE(pc::hostConsoleShows(slave_));
    EXPECT_FALSE(pc::hostConsoleShows(pipeFds[1])) << "not a terminal";
    close(pipeFds[0]);
    close(pipeFds[1]);

    const int savedStdout = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(slave_, STDOUT_FILENO), STDOUT_FILENO);
    pc::poke16(pc::bda::at(pc::bda::CURSOR_POSITIONS), 0x0203);   // row 2, column 3
    EXPECT_EQ(dos::writeHandle(dos::STDOUT_HANDLE, "Hi\r\n", 4), 4);
    EXPECT_EQ(pc::peek8(pc::FarPtr{0xB800, (2 * 80 + 3) * 2}), 'H');
    EXPECT_EQ(pc::peek8(pc::FarPtr{0xB800, (2 * 80 + 4) * 2}), 'i');
    EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::CURSOR_POSITIONS)), 0x0300);
    EXPECT_EQ(drain(master_).find("Hi\r\n"), std::string::npos) << "nothing raw on the terminal";

    pc::releaseHostConsole();
    EXPECT_FALSE(pc::hostConsoleShows(slave_));
    drain(master_);
    EXPECT_EQ(dos::writeHandle(dos::STDOUT_HANDLE, "raw", 3), 3);
    EXPECT_NE(drain(master_).find("raw"), std::string::npos);
    pc::reclaimHostConsole();
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
}

// A program run from the door has the terminal while it runs: what it writes
// reaches the terminal, and afterwards the console takes the terminal back
// and paints the local screen again.
TEST_F(HostConsolePty, AProgramRunFromTheDoorHasTheTerminalUntilItEnds) {
    putCell(0, 0, 'Q', 0x07);
    pc::refreshHostConsole();
    drain(master_);
    const char* args[] = {"/c", "echo child-was-here"};
    EXPECT_EQ(dos::execProgram("/bin/sh", args, 2), 0);
    const std::string during = drain(master_);
    EXPECT_NE(during.find("child-was-here"), std::string::npos) << during;
    EXPECT_TRUE(pc::hostConsole.active);
    EXPECT_FALSE(pc::hostConsole.released) << "taken back";
    EXPECT_TRUE(pc::hostConsoleShows(slave_));
    EXPECT_NE(during.find(ENTER_CA_MODE, during.find("child-was-here")), std::string::npos)
        << "the local screen painted again after the program";
}
