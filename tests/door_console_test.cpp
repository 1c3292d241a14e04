// qvxdemo with the local console on, under tmux: the sysop's terminal shows
// the session as the caller sees it, read back with capture-pane, and the
// sysop's keys (Alt-H, F10 chat and Esc, F9, F5 with `exit`) act on it; on a
// terminal a row short the status lines stay in view.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/line_caller.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux.h"

namespace {

using testsupport::LineCaller;

// The pane's last two rows: the sysop's status lines.
std::string statusRows(const testsupport::Tmux& tmux) {
    const std::string all = tmux.screen();
    std::size_t end = all.size(), lines = 0, start = end;
    while (start > 0 && lines < 3) {
        if (all[--start] == '\n') ++lines;
    }
    return all.substr(start);
}

TEST(DoorConsoleTest, TheLocalScreenAndTheSysopsKeysUnderTmux) {
    testsupport::TempDir board;
    ASSERT_EQ(std::system(("cp -R '" QVX_SOURCE_DIR "/examples/host/.' '" + board.path() + "'").c_str()), 0);
    const std::string node = board.path() + "/qvx/main";
    const int port = testsupport::freeLoopbackPort();
    const std::string status = board.file("status");
    const std::string command = "cd '" + node + "' && env COMSPEC=/bin/sh PS1='qvx-shell$ ' DOS_DRIVE_C='" +
                                board.path() + "' DOS_COM1=listen:127.0.0.1:" +
                                std::to_string(port) + " DOS_CONSOLE=terminal TERM=xterm-256color '" +
                                testsupport::builtProgram("qvxdemo") + "'; echo $? > '" + status + "'; sleep 30";
    testsupport::Tmux tmux("qvx-console");
    const testsupport::ProgramResult started = tmux.run({"new-session", "-d", "-x", "80", "-y", "25", command});
    ASSERT_EQ(started.status, 0) << "tmux is missing or failed (scripts/setup installs it): " << started.err;

    LineCaller caller(testsupport::connectLoopback(port), false);
    ASSERT_TRUE(caller.connected());
    ASSERT_TRUE(caller.waitFor("What is your favourite colour"));
    EXPECT_TRUE(tmux.shows("What is your favourite colour?")) << tmux.screen();
    const std::string local = tmux.screen();
    EXPECT_NE(local.find("Hello Alex, you have "), std::string::npos) << local;
    EXPECT_NE(local.find("╔══"), std::string::npos) << "CP437 box drawing shown as Unicode\n" << local;
    EXPECT_EQ(local.find("\x1b["), std::string::npos) << "no raw escape sequences on the sysop's screen";

    // The sysop's keys while the caller sits at the prompt. Alt-H: the next
    // status page.
    const std::string statusBefore = statusRows(tmux);
    tmux.keys({"M-h"});
    for (int i = 0; i < 500 && statusRows(tmux) == statusBefore; ++i) usleep(20000);
    EXPECT_NE(statusRows(tmux), statusBefore) << tmux.screen();
    // F10: the chat, the sysop types, Esc ends it.
    tmux.keys({"F10"});
    EXPECT_TRUE(tmux.shows("Sysop is breaking in to chat with you.")) << tmux.screen();
    EXPECT_TRUE(caller.waitFor("Sysop is breaking in to chat with you."));
    tmux.keys({"-l", "hello there"});
    EXPECT_TRUE(caller.waitFor("hello there")) << caller.received();
    EXPECT_TRUE(tmux.shows("hello there"));
    tmux.keys({"Escape"});
    // The chat's end puts the screen from before it back.
    const std::string prompt = "What is your favourite colour?";
    for (int i = 0; i < 500 && tmux.screen().find("hello there") != std::string::npos; ++i) usleep(20000);
    EXPECT_TRUE(tmux.shows(prompt)) << tmux.screen();
    // F9: the local screen goes blank while the door runs on, F9 brings it back.
    tmux.keys({"F9"});
    for (int i = 0; i < 500 && tmux.screen().find(prompt) != std::string::npos; ++i) usleep(20000);
    EXPECT_EQ(tmux.screen().find(prompt), std::string::npos) << tmux.screen();
    tmux.keys({"F9"});
    EXPECT_TRUE(tmux.shows(prompt)) << tmux.screen();
    // F5: a real shell on the sysop's terminal; `exit` brings the door back.
    tmux.keys({"F5"});
    EXPECT_TRUE(tmux.shows("qvx-shell$")) << tmux.screen();
    tmux.keys({"-l", "echo from-the-shell"});
    tmux.keys({"Enter"});
    EXPECT_TRUE(tmux.shows("from-the-shell"));
    tmux.keys({"-l", "exit"});
    tmux.keys({"Enter"});
    EXPECT_TRUE(caller.waitFor("Thank you for waiting, Alex")) << caller.received();
    EXPECT_TRUE(tmux.shows(prompt)) << "the door's screen back\n" << tmux.screen();

    // The answer shows on the sysop's screen as it is typed; checked before
    // Enter, since the door ends at Enter and its screen goes with it.
    caller.type("Teal");
    EXPECT_TRUE(tmux.shows("Teal"));
    caller.type("\r");
    EXPECT_TRUE(caller.waitForHangUp(10));
    for (int i = 0; i < 200 && !testsupport::fileExists(status); ++i) usleep(50000);
    EXPECT_EQ(testsupport::readWholeFile(status), "0\n");
    EXPECT_NE(testsupport::readWholeFile(node + "/caller").find("Favourite colour: Teal"), std::string::npos);
}

// On a terminal of 80x24, most terminals' default, a row short of the
// screen: the console says that it listens for the caller while the door
// waits, keeps the status lines (the screen's bottom rows) in view, and says
// what it left out.
TEST(DoorConsoleTest, ATerminalARowShortKeepsTheStatusLinesAndSaysSo) {
    testsupport::TempDir board;
    ASSERT_EQ(std::system(("cp -R '" QVX_SOURCE_DIR "/examples/host/.' '" + board.path() + "'").c_str()), 0);
    const std::string node = board.path() + "/qvx/main";
    const int port = testsupport::freeLoopbackPort();
    const std::string status = board.file("status");
    const std::string command = "cd '" + node + "' && env DOS_DRIVE_C='" + board.path() +
                                "' DOS_COM1=listen:127.0.0.1:" + std::to_string(port) +
                                " DOS_CONSOLE=terminal TERM=xterm-256color '" + testsupport::builtProgram("qvxdemo") +
                                "'; echo $? > '" + status + "'; sleep 30";
    testsupport::Tmux tmux("qvx-console");
    const testsupport::ProgramResult started = tmux.run({"new-session", "-d", "-x", "80", "-y", "24", command});
    ASSERT_EQ(started.status, 0) << "tmux is missing or failed (scripts/setup installs it): " << started.err;
    EXPECT_TRUE(tmux.shows("listening on 127.0.0.1:" + std::to_string(port))) << tmux.screen();

    LineCaller caller(testsupport::connectLoopback(port), false);
    ASSERT_TRUE(caller.waitFor("What is your favourite colour"));
    EXPECT_TRUE(tmux.shows("What is your favourite colour?")) << tmux.screen();
    // The status lines' second row (page 3: security, calls, up and down).
    for (int i = 0; i < 250 && statusRows(tmux).find("Times On=") == std::string::npos; ++i) usleep(20000);
    EXPECT_NE(statusRows(tmux).find("Times On="), std::string::npos) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("listening on"), std::string::npos) << "the notice goes once the door draws";

    caller.type("Teal\r");
    EXPECT_TRUE(caller.waitForHangUp(10));
    for (int i = 0; i < 200 && !testsupport::fileExists(status); ++i) usleep(50000);
    EXPECT_EQ(testsupport::readWholeFile(status), "0\n");
    EXPECT_TRUE(tmux.shows("Terminal 80x24, local screen 80x25: the top 1 row not shown")) << tmux.screen();
}

}  // namespace
