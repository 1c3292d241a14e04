// The DOS shell: the PATH search, the memory check, the programs' results and
// what the caller is told, with COM1 on the loopback modem.
#include "door/dos_shell.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "comm/comm_session.h"
#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "door/door_start.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/dos_exec.h"
#include "platform/settings.h"
#include "screen/screen_writer.h"
#include "tests/support/door_fixture.h"
#include "tests/support/door_setup.h"
#include "util/door_state.h"
#include "util/text_edit.h"

namespace {

class DosShellTest : public testsupport::DoorFixture {
protected:
    std::string savedPath;
    void SetUp() override {
        DoorFixture::SetUp();
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        DoorFixture::TearDown();
    }
    void program(const std::string& dosName, const std::string& body = "#!/bin/sh\nexit 0\n") {
        writeHostFile(dosName, body);
        std::string host = dir.path() + "/";
        for (char c : dosName) host.push_back(c == '\\' ? '/' : c);
        chmod(host.c_str(), 0755);
    }
};

struct BackslashCase {
    const char* name;
    const char* path;
    std::size_t limit;
    const char* after;
};
constexpr BackslashCase BACKSLASH_CASES[] = {
    {"added", "C:\\QVX", 30, "C:\\QVX\\"},
    {"already there", "C:\\QVX\\", 30, "C:\\QVX\\"},
    {"empty stays empty", "", 30, ""},
    {"at the limit nothing is added", "C:\\ABCDEFGH", 11, "C:\\ABCDEFGH"},
};

TEST_F(DosShellTest, AddBackslash) {
    for (const BackslashCase& c : BACKSLASH_CASES) {
        char path[40];
        std::strcpy(path, c.path);
        EXPECT_EQ(addBackslash(path, c.limit), std::strlen(c.path)) << c.name;
        EXPECT_STREQ(path, c.after) << c.name;
    }
}

// PATH C:\DOS;;D:\UTIL: C:\DOS\ first, then the bare name (an empty element),
// then D:\UTIL\.
TEST_F(DosShellTest, FindOnPathTriesEachElementInOrder) {
    testsupport::TempDir driveD;
    pc::overrideSetting("DRIVE_D", driveD.path().c_str());
    setenv("PATH", "C:\\DOS;;D:\\UTIL", 1);
    std::filesystem::create_directories(driveD.file("UTIL"));
    ASSERT_TRUE(testsupport::writeWholeFile(driveD.file("UTIL/TOOL.EXE"), "x"));
    char name[SHELL_NAME_SIZE] = "TOOL.EXE";
    EXPECT_EQ(findOnPath(name), 0);
    EXPECT_STREQ(name, "D:\\UTIL\\TOOL.EXE");

    writeHostFile("DOS\\TOOL.EXE", "x");
    std::strcpy(name, "TOOL.EXE");
    EXPECT_EQ(findOnPath(name), 0);
    EXPECT_STREQ(name, "C:\\DOS\\TOOL.EXE");

    std::strcpy(name, "NONE.EXE");
    EXPECT_EQ(findOnPath(name), -1);
    EXPECT_STREQ(name, "NONE.EXE") << "unchanged when found nowhere";
    setenv("PATH", "", 1);
    EXPECT_EQ(findOnPath(name), -1);
}

struct SpawnTextCase {
    int result;
    int spawnError;
    const char* text;
};
constexpr SpawnTextCase SPAWN_TEXT_CASES[] = {
    {-1, dos::spawn_error::NOT_FOUND, "Path or filename not found!"},
    {-1, dos::spawn_error::NO_MEMORY, "Insufficient memory"},
    {-1, dos::spawn_error::INVALID_ARGUMENT, "Invalid argument"},
    {-1, dos::spawn_error::ARGUMENTS_TOO_LONG, "Argument list too long"},
    {-1, dos::spawn_error::EXEC_FORMAT, "Exec format error"},
    {-1, dos::spawn_error::ACCESS_DENIED, ""},
    {3, dos::spawn_error::NOT_FOUND, ""},
};

TEST_F(DosShellTest, SpawnErrorTexts) {
    for (const SpawnTextCase& c : SPAWN_TEXT_CASES) {
        dos::execState.lastSpawnError = c.spawnError;
        EXPECT_STREQ(spawnErrorText(c.result), c.text) << c.result << " " << c.spawnError;
    }
}

// With a remote caller: the port is closed around the program and its
// buffers are part of the room the memory check sees.
TEST_F(DosShellTest, ResultsOfTheProgramTheModeAndTheMemoryCheck) {
    openRemote(true);
    modem.setCarrier(true);
    program("EXIT3.SH", "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(dosShell("C:\\EXIT3.SH", "", SHELL_DIRECT, true), 3);
    EXPECT_EQ(dosShell("C:\\NOWHERE.EXE", "", SHELL_DIRECT, true), -1);
    EXPECT_EQ(dosShell("C:\\EXIT3.SH", "", 2, true), 0) << "another mode runs nothing";
    copyBounded(doorStart.commandInterpreter, "/bin/sh", COMMAND_INTERPRETER_SIZE);
    EXPECT_EQ(dosShell("exit", "5", SHELL_VIA_INTERPRETER, true), 5);

    // The check is made with the port closed, its buffers given back, as a
    // DOS exec has them back too: the room is measured that way.
    closeComm(0);
    const std::uint32_t usedWhileShelled = pc::arena.used[1];
    openComm(0);
    const std::uint32_t programsRun = dos::execState.programsRun;
    pc::setHeapLimit(pc::Heap::FAR, SHELL_MIN_MEMORY - 1 + usedWhileShelled);
    EXPECT_EQ(dosShell("C:\\EXIT3.SH", "", SHELL_DIRECT, true), SHELL_NO_MEMORY);
    EXPECT_EQ(dos::execState.programsRun, programsRun);
    EXPECT_EQ(commSession.commOpened, 1) << "the port is back after a refused program too";
    pc::setHeapLimit(pc::Heap::FAR, SHELL_MIN_MEMORY + usedWhileShelled);
    EXPECT_EQ(dosShell("C:\\EXIT3.SH", "", SHELL_DIRECT, true), 3);
}

// A remote caller is told, the port is closed and reopened around the
// program, and the local screen comes back as it was.
TEST_F(DosShellTest, TheCallerIsToldAndTheScreenComesBack) {
    openQvxTextWith({{QVXTEXT_SHELLING, "3The sysop has gone to DOS."}, {QVXTEXT_BACK, "3Thank you for waiting,~"}});
    openRemote(true);
    modem.setCarrier(true);
    testsupport::useSampleCaller();
    printText("before the shell");
    const testsupport::ScreenImage before = snapshot(testsupport::SYSOP_SCREEN);
    program("OK.SH");
    EXPECT_EQ(dosShell("C:\\OK.SH", "", SHELL_DIRECT, false), 0);
    EXPECT_EQ(commSession.commOpened, 1) << "reopened";
    const std::string seen = received();
    const std::size_t gone = seen.find("The sysop has gone to DOS.");
    ASSERT_NE(gone, std::string::npos) << seen;
    EXPECT_NE(seen.find("Thank you for waiting, Ann", gone), std::string::npos) << seen;
    EXPECT_EQ(rowText(snapshot(testsupport::SYSOP_SCREEN), 0), rowText(before, 0));

    modem.fromUart.clear();
    EXPECT_EQ(dosShell("C:\\OK.SH", "", SHELL_DIRECT, true), 0);
    EXPECT_EQ(received(), "") << "quiet: the caller sees nothing";
}

// After the program the keyboard time-out starts afresh: the board's for a
// caller online, local or remote, three minutes with nobody online.
TEST_F(DosShellTest, TheIdleTimerAfterTheProgramIsTheBoardsForAnyCallerOnline) {
    program("OK.SH");
    doorState.inactivityTicks = 10 * 1092;
    const struct {
        CommMode mode;
        std::int32_t ticks;
    } cases[] = {{CommMode::None, NO_CALLER_INACTIVITY_TICKS}, {CommMode::Local, 10 * 1092}, {CommMode::Remote, 10 * 1092}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        if (c.mode == CommMode::Remote) {
            openRemote(true);
            modem.setCarrier(true);
        }
        doorState.commMode = c.mode;
        startTimer(TIMER_INACTIVITY, 5);
        ASSERT_EQ(dosShell("C:\\OK.SH", "", SHELL_DIRECT, true), 0);
        EXPECT_LE(timerRemaining(TIMER_INACTIVITY), c.ticks);
        EXPECT_GE(timerRemaining(TIMER_INACTIVITY), c.ticks - 40) << "the few ticks of reopening the port";
    }
}

// The sysop's shell with a command interpreter that is not there: the
// failure is printed for the sysop and the caller alike.
TEST_F(DosShellTest, SysopShellReportsAnInterpreterNotFound) {
    copyBounded(doorStart.commandInterpreter, "C:\\DOS\\COMMAND.COM", COMMAND_INTERPRETER_SIZE);
    setenv("PATH", "", 1);
    sysopShell();
    const testsupport::ScreenImage screen = snapshot(testsupport::SYSOP_SCREEN);
    std::string text;
    for (int row = 0; row < 25; ++row) text += rowText(screen, row) + "\n";
    EXPECT_NE(text.find("Path or filename not found!"), std::string::npos) << text;
}

// The sysop's time in the shell is given back: on the host clock, a shell
// that takes about 1.5 s leaves the caller's time left where it was.
TEST_F(DosShellTest, TheSysopsTimeInTheShellIsGivenBack) {
    pc::useHostClock();
    program("SLOW.SH", "#!/bin/sh\nsleep 1.5\n");
    copyBounded(doorStart.commandInterpreter, "C:\\SLOW.SH", COMMAND_INTERPRETER_SIZE);
    adjustTimeLimit(30 * 60, time_limit::SET_LIMIT);
    const std::int32_t before = timerRemaining(TIMER_SESSION);
    const std::int16_t addedBefore = sessionClock.addedMinutes;
    sysopShell();
    const std::int32_t lost = before - timerRemaining(TIMER_SESSION);
    EXPECT_GE(lost, -1);
    EXPECT_LE(lost, 19) << "at most the second that the whole-second hand-back rounds away";
    EXPECT_EQ(sessionClock.addedMinutes, addedBefore) << "a second and a half adds no whole minute";
}

}  // namespace
