// The README's command lines, read out of README.md and run as they stand:
// only the board's folder and the TCP port are put in place of /srv/...,
// /tmp/board and 2323, and the commands start in a folder laid out as this
// one (examples/ and build/). A command the README gains must be added to
// the table below, so none is left untried.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/line_caller.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ChildProgram;
using testsupport::LineCaller;

constexpr char FIELD[] = "? (\x1b[30C)\x1b[31D";

// The lines of the README's indented code blocks (fenced blocks are source
// code), a line ending in a backslash joined with the next.
std::vector<std::string> readmeCommands() {
    std::ifstream in(QVX_SOURCE_DIR "/README.md");
    std::vector<std::string> commands;
    std::string line, previous = "", pending;
    bool fenced = false, inBlock = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        const bool code = !fenced && line.rfind("    ", 0) == 0 && (inBlock || previous.empty());
        inBlock = code;
        previous = line;
        if (!code) continue;
        std::string text = line.substr(line.find_first_not_of(' '));
        if (!pending.empty()) text = pending + " " + text.substr(0);
        if (!text.empty() && text.back() == '\\') {
            pending = text.substr(0, text.find_last_not_of(" \\") + 1);
            continue;
        }
        pending.clear();
        commands.push_back(text);
    }
    return commands;
}

enum class Use { RUN, BUILD, SYNOPSIS, NOT_A_COMMAND };

// Every command of the README and what this file does with it. BUILD: the
// build and the suite themselves, which CI runs (scripts/test builds and
// runs this test); SYNOPSIS: a program's form with placeholders, run by that
// program's own tests; RUN: run below, as written.
const std::map<std::string, Use>& knownCommands() {
    static const std::map<std::string, Use> known{
        {"scripts/run-sample     # builds mkcnames and qvxsample, checks the sample board in examples/, rebuilds its CNAMES", Use::BUILD},
        {"scripts/test           # builds everything and runs the whole test suite", Use::BUILD},
        {"fuzz/run-all 600", Use::BUILD},
        {"cmake -S . -B build -G Ninja && cmake --build build && (cd build && ctest)", Use::BUILD},
        {"mkcnames PATH-OF-QUORVEX.DAT", Use::SYNOPSIS},
        {"DOS_DRIVE_C=/srv/bbs mkcnames /srv/bbs/qvx/main/quorvex.dat", Use::RUN},
        {"(code:class:locus:action) Error <opening|reading|writing|...> File <name> (<DOS error text>)", Use::NOT_A_COMMAND},
        {"qvxsample [--check] SOURCES HOST", Use::SYNOPSIS},
        {"qvxrender [--rows N] [--dump] [--png OUT.png] [FILE]", Use::SYNOPSIS},
        {"qvxinfo [--json] [--kind dat|sys|users|text|log] FILE...", Use::SYNOPSIS},
        {"DOS_COM1=telnet-listen:127.0.0.1:2323 qvxecho [--raw] [--bps N] [--send FILE]", Use::SYNOPSIS},
        {"DOS_DRIVE_C=/srv/board qvxlog [--indent] [--node N] /srv/board/qvx/main/quorvex.dat [TEXT...]", Use::SYNOPSIS},
        {"cd /tmp/board/qvx/main && DOS_DRIVE_C=/tmp/board DOS_COM1=telnet-listen:127.0.0.1:2323 qvxdemo", Use::RUN},
        // Installing: the install tests build, install and package the tree themselves.
        {"cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build", Use::BUILD},
        {"cmake --install build                      # into /usr/local; --prefix DIR for another place", Use::BUILD},
        // The drop files' door-menu lines (%f is the package's code for the file), run as such by the
        // drop-file door tests; the console socket, its watcher and the recordings by the console tests.
        {"Drop file /var/bbs/node1/door32.sys, line 2 (socket handle): 5 is not an open socket of the door",
         Use::NOT_A_COMMAND},
        {"env DOS_DRIVE_C=/opt/doors/board DOS_CONSOLE=none DOS_DROPFILE=%f /opt/doors/qvxdemo", Use::SYNOPSIS},
        {"env DOS_DRIVE_C=/opt/doors/board DOS_COM1=stdio DOS_DROPFILE=%f /opt/doors/qvxdemo", Use::SYNOPSIS},
        {"env DOS_CONSOLE=socket:/run/board/node1.sock DOS_COM1=telnet-fd:0 ... /srv/doors/qvxdemo", Use::SYNOPSIS},
        {"qvxwatch /run/board/node1.sock      # attach to one node", Use::SYNOPSIS},
        {"qvxwatch --list /run/board          # the nodes serving a console socket there, with their folders",
         Use::SYNOPSIS},
        {"qvxrender --at SECONDS [--dump] [--png OUT.png] RECORDING", Use::SYNOPSIS},
        {"qvxrender --host FOLDER [--dump] [--png OUT.png] TEXTFILE", Use::SYNOPSIS},
        {"qvxrender --at 42.5 caller.cast         # the caller's screen 42.5 seconds in", Use::SYNOPSIS},
        {"qvxrender --at 1e9 --png end.png caller.cast", Use::SYNOPSIS},
        {"Board folder /srv/board (DOS_DRIVE_C=/srv/board) does not keep locks between opens: a lock was refused "
         "(Operation not supported). Nodes sharing it could overwrite each other's files; not starting.",
         Use::NOT_A_COMMAND},
        // qvxweb: the token and the server are run by its own tests (tests/qvxweb_test.cpp); the
        // proxy's lines are a configuration, not commands.
        {"umask 077; head -c 24 /dev/urandom | base64 > ~/.qvxweb-token      # once: the sysop's token",
         Use::SYNOPSIS},
        {"qvxweb --nodes /run/board --token-file ~/.qvxweb-token --caller-log /srv/qvx/main/CALLER", Use::SYNOPSIS},
        {"location / {", Use::NOT_A_COMMAND},
        {"proxy_pass http://127.0.0.1:8337;", Use::NOT_A_COMMAND},
        {"proxy_http_version 1.1;", Use::NOT_A_COMMAND},
        {"proxy_set_header Upgrade $http_upgrade;", Use::NOT_A_COMMAND},
        {"proxy_set_header Connection \"upgrade\";", Use::NOT_A_COMMAND},
        {"proxy_set_header Host $host;", Use::NOT_A_COMMAND},
        {"proxy_set_header X-Forwarded-Proto $scheme;", Use::NOT_A_COMMAND},
        {"}", Use::NOT_A_COMMAND},
        {"socat TCP-LISTEN:2323,bind=127.0.0.1,reuseaddr,fork EXEC:'examples/node-door /srv/board build/qvxdemo',nofork",
         Use::RUN},
    };
    return known;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The README's command that begins so; fails the test when there is none.
std::string command(const std::string& start) {
    for (const std::string& c : readmeCommands()) {
        if (c.rfind(start, 0) == 0) return c;
    }
    ADD_FAILURE() << "the README shows no command beginning \"" << start << "\"";
    return "false";
}

// A copy of the sample board, and a folder laid out as this one.
struct Place {
    testsupport::TempDir dir;
    std::string board = dir.path() + "/board";
    std::string here = dir.path() + "/here";
    Place() {
        std::filesystem::copy(QVX_SOURCE_DIR "/examples/host", board, std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(here);
        std::filesystem::create_directory_symlink(QVX_SOURCE_DIR "/examples", here + "/examples");
        std::filesystem::create_directory_symlink(QVX_BINARY_DIR, here + "/build");
    }
    std::string main(const std::string& name) const { return board + "/qvx/main/" + name; }
    // This build's programs first on PATH, as after an install.
    std::string shell(const std::string& text) const {
        return "PATH='" QVX_BINARY_DIR "':$PATH; export PATH; " + text;
    }
};

TEST(ReadmeCommands, EveryCommandShownIsInTheTable) {
    const std::vector<std::string> shown = readmeCommands();
    ASSERT_FALSE(shown.empty());
    for (const std::string& c : shown) {
        EXPECT_EQ(knownCommands().count(c), 1u) << "a command of the README no test knows: " << c;
    }
    for (const auto& [text, use] : knownCommands()) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end()) << "no longer in the README: " << text;
    }
}

TEST(ReadmeCommands, MkcnamesRebuildsTheBoardsCnames) {
    Place place;
    const std::string text = replaceAll(command("DOS_DRIVE_C=/srv/bbs mkcnames"), "/srv/bbs", place.board);
    const testsupport::ProgramResult r =
        testsupport::runProgram("/bin/sh", {"-c", place.shell(text)}, {.workDir = place.here, .timeoutMs = 60000});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(testsupport::readWholeFile(place.main("CNAMES")) ==
                testsupport::readWholeFile(QVX_SOURCE_DIR "/examples/expected-CNAMES"))
        << "CNAMES is not examples/expected-CNAMES";
}

TEST(ReadmeCommands, QvxdemoTakesATelnetCaller) {
    Place place;
    const int port = testsupport::freeLoopbackPort();
    std::string text = replaceAll(command("cd /tmp/board/qvx/main && "), "/tmp/board", place.board);
    text = replaceAll(text, ":2323", ":" + std::to_string(port));
    ChildProgram door;
    ASSERT_TRUE(door.start("/bin/sh", {"-c", place.shell(text)}, place.here, {}));
    LineCaller caller(testsupport::connectLoopback(port), true);
    ASSERT_TRUE(caller.waitFor(FIELD)) << caller.received() << door.errorOutput();
    caller.type("Teal\r");
    EXPECT_TRUE(caller.waitForHangUp(20));
    EXPECT_EQ(door.wait(20), 0) << door.errorOutput();
    EXPECT_NE(testsupport::readWholeFile(place.main("caller")).find("Favourite colour: Teal"), std::string::npos);
}

// Two callers at once through the socat recipe get a node each; a third
// while both are busy is told so.
TEST(ReadmeCommands, SocatRunsOneNodePerCaller) {
    Place place;
    for (const char* node : {"NODE01", "NODE02"}) {
        const std::string folder = place.board + "/qvx/" + node;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(place.main("quorvex.sys"), folder + "/quorvex.sys");
        std::filesystem::copy_file(place.main("users.sys"), folder + "/users.sys");
    }
    const int port = testsupport::freeLoopbackPort();
    std::string text = replaceAll(command("socat TCP-LISTEN:"), "/srv/board", place.board);
    text = replaceAll(text, "TCP-LISTEN:2323", "TCP-LISTEN:" + std::to_string(port));
    ChildProgram socat;
    ASSERT_TRUE(socat.start("/bin/sh", {"-c", place.shell("exec " + text)}, place.here, {}));
    LineCaller first(testsupport::connectLoopback(port), true);
    ASSERT_TRUE(first.waitFor(FIELD)) << first.received() << socat.errorOutput();
    LineCaller second(testsupport::connectLoopback(port), true);
    ASSERT_TRUE(second.waitFor(FIELD)) << second.received() << socat.errorOutput();
    LineCaller third(testsupport::connectLoopback(port), true);
    EXPECT_TRUE(third.waitFor("Every node is busy.")) << third.received();
    EXPECT_TRUE(third.waitForHangUp(10));

    first.type("Amber\r");
    second.type("Jade\r");
    EXPECT_TRUE(first.waitForHangUp(20));
    EXPECT_TRUE(second.waitForHangUp(20));
    const std::string log = testsupport::readWholeFile(place.main("caller"));
    EXPECT_NE(log.find("Favourite colour: Amber"), std::string::npos) << log;
    EXPECT_NE(log.find("Favourite colour: Jade"), std::string::npos) << log;
    const std::string sample = testsupport::readWholeFile(place.main("quorvex.sys"));
    for (const char* node : {"NODE01", "NODE02"}) {
        EXPECT_NE(testsupport::readWholeFile(place.board + "/qvx/" + node + "/quorvex.sys"), sample)
            << node << " was never used";
    }
    EXPECT_EQ(testsupport::readWholeFile(place.main("quorvex.sys")), sample) << "no caller ran outside a node";
    // A node is free again once its door has ended.
    LineCaller again(testsupport::connectLoopback(port), true);
    EXPECT_TRUE(again.waitFor(FIELD)) << again.received() << socat.errorOutput();
}

// The README's example door, started as a board starts it: it greets the
// caller of QUORVEX.SYS by the first name and the board's name.
TEST(ReadmeCommands, TheExampleDoorGreetsTheCallerByName) {
    Place place;
    const int port = testsupport::freeLoopbackPort();
    ChildProgram door;
    ASSERT_TRUE(door.start(testsupport::builtProgram("hello_door"), {}, place.board + "/qvx/main",
                           {"DOS_DRIVE_C=" + place.board, "DOS_CONSOLE=none",
                            "DOS_COM1=listen:127.0.0.1:" + std::to_string(port)}));
    LineCaller caller(testsupport::connectLoopback(port), false);
    ASSERT_TRUE(caller.waitFor("Press Enter to go back to the board")) << caller.received() << door.errorOutput();
    EXPECT_NE(caller.received().find("Hello Alex! This is The Sample Board."), std::string::npos) << caller.received();
    caller.type("\r");
    EXPECT_TRUE(caller.waitForHangUp(20));
    EXPECT_EQ(door.wait(20), 0) << door.errorOutput();
    EXPECT_NE(testsupport::readWholeFile(place.main("caller")).find("      Ran the hello door"), std::string::npos);
}

}  // namespace
