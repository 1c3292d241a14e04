// qvxdemo started headless as a board starts it, serving its console on a
// socket (DOS_CONSOLE=socket:PATH) and recording its caller (DOS_RECORD):
// qvxwatch attached on a pseudo-terminal under tmux, a second watcher speaking
// the socket's messages itself, the caller on the loopback line.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "tests/support/line_caller.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux.h"

namespace {

using testsupport::ChildProgram;
using testsupport::LineCaller;

constexpr char QUESTION[] = "What is your favourite colour?";
constexpr char CHAT[] = "Sysop is breaking in to chat with you.";

// A watcher that speaks the socket's messages itself, as a second client would.
struct RawWatcher {
    int fd = -1;
    std::string in;
    std::uint8_t self = 0, holder = 0;
    int rows = 0, columns = 0;
    std::string cells;      // character and attribute per cell, as the last SCREEN gave them
    int screens = 0;

    explicit RawWatcher(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~RawWatcher() {
        if (fd >= 0) close(fd);
    }
    // Reads and takes messages for up to `ms`; false when the door closed.
    bool pump(int ms) {
        pollfd p{fd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[16384];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            in.append(buffer, static_cast<std::size_t>(n));
            while (in.size() >= 4) {
                const auto* h = reinterpret_cast<const std::uint8_t*>(in.data());
                const std::size_t length = h[2] | (h[3] << 8);
                if (in.size() < 4 + length) break;
                const std::string payload = in.substr(4, length);
                const auto* b = reinterpret_cast<const std::uint8_t*>(payload.data());
                if (h[0] == 0x03 && length == 3) {
                    self = b[1];
                    holder = b[2];
                } else if (h[0] == 0x02 && length >= 6) {
                    rows = b[0];
                    columns = b[1];
                    cells = payload.substr(6);
                    ++screens;
                }
                in.erase(0, 4 + length);
            }
        }
        return true;
    }
    // The screen's rows as text, CP437 as UTF-8, trailing blanks left off.
    std::vector<std::string> text() const {
        std::vector<std::string> out;
        for (int row = 0; row < rows; ++row) {
            std::string line;
            for (int column = 0; column < columns; ++column) {
                auto c = static_cast<std::uint8_t>(cells[static_cast<std::size_t>((row * columns + column) * 2)]);
                if (c == 0) c = ' ';
                char utf8[4];
                line.append(utf8, pc::cp437ToUtf8(c, utf8));
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out.push_back(line);
        }
        return out;
    }
    bool shows(const std::string& what, int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& row : text()) {
                if (row.find(what) != std::string::npos) return true;
            }
            if (!pump(50)) return false;
        }
        return false;
    }
    void key(std::uint8_t scan, std::uint8_t character) const {
        const std::uint8_t message[7] = {0x81, 0, 3, 0, scan, character, 0};
        ASSERT_EQ(write(fd, message, sizeof message), 7);
    }
};

struct WatchedDoor {
    testsupport::TempDir board, sockets;
    std::string node = board.path() + "/qvx/main";
    std::string socket = sockets.file("node1");
    std::string recording = board.file("caller.cast");
    std::string localRecording = board.file("local.cast");
    int port = testsupport::freeLoopbackPort();
    ChildProgram door;

    bool start() {
        if (std::system(("cp -R '" QVX_SOURCE_DIR "/examples/host/.' '" + board.path() + "'").c_str()) != 0) return false;
        return door.start(testsupport::builtProgram("qvxdemo"), {}, node,
                          {"DOS_DRIVE_C=" + board.path(), "DOS_COM1=listen:127.0.0.1:" + std::to_string(port),
                           "DOS_CONSOLE=socket:" + socket, "DOS_RECORD=" + recording,
                           "DOS_RECORD_LOCAL=" + localRecording});
    }
};

bool waitUntil(const std::function<bool()>& condition, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

TEST(ConsoleWatchTest, WatchersSeeTheDoorsScreenAndTheSysopsKeysActOnIt) {
    WatchedDoor d;
    ASSERT_TRUE(d.start());
    LineCaller caller(testsupport::connectLoopback(d.port), false);
    ASSERT_TRUE(caller.connected());
    ASSERT_TRUE(caller.waitFor(QUESTION)) << caller.received();

    // The socket: the owner's alone.
    struct stat st{};
    ASSERT_EQ(lstat(d.socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const testsupport::ProgramResult list = testsupport::runProgram(testsupport::builtProgram("qvxwatch"), {"--list", d.sockets.path()});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find(d.socket + "  qvxdemo  pid " + std::to_string(d.door.pid()) + "  " + d.node), std::string::npos)
        << list.out << list.err;

    testsupport::Tmux tmux("qvx-watch");
    const std::string command = "exec env TERM=xterm-256color '" + testsupport::builtProgram("qvxwatch") + "' '" + d.socket + "'";
    ASSERT_EQ(tmux.run({"new-session", "-d", "-x", "80", "-y", "26", command}).status, 0);
    ASSERT_TRUE(tmux.shows(QUESTION)) << tmux.screen();
    EXPECT_TRUE(tmux.shows("a key takes the keyboard")) << tmux.screen();

    // The second watcher gets the door's screen memory itself: qvxwatch's
    // picture is that, row by row, with its own row under it.
    RawWatcher raw(d.socket);
    ASSERT_GE(raw.fd, 0);
    ASSERT_TRUE(raw.shows(QUESTION));
    ASSERT_EQ(raw.rows, 25);
    ASSERT_EQ(raw.columns, 80);
    EXPECT_NE(raw.text()[0].find("╔══"), std::string::npos);
    const auto doorRows = [&] {
        std::vector<std::string> rows = tmux.rows();
        rows.resize(25);
        return rows;
    };
    EXPECT_TRUE(waitUntil([&] { return doorRows() == raw.text(); })) << tmux.screen();
    EXPECT_TRUE(tmux.shows("+1 |")) << "the other watcher counted\n" << tmux.screen();

    // F10 in the watcher: the chat reaches the caller, the sysop's typing
    // too, and the second watcher sees it; the first key took the keyboard.
    tmux.keys({"F10"});
    EXPECT_TRUE(caller.waitFor(CHAT)) << caller.received();
    EXPECT_TRUE(tmux.shows("you hold the keyboard")) << tmux.screen();
    tmux.keys({"-l", "hello there"});
    EXPECT_TRUE(caller.waitFor("hello there")) << caller.received();
    EXPECT_TRUE(raw.shows("hello there"));
    EXPECT_NE(raw.holder, 0);
    EXPECT_NE(raw.holder, raw.self);

    // The second watcher's first key only takes the keyboard over: the chat
    // goes on without it, and qvxwatch says who has it now.
    raw.key(0x1E, 'a');
    EXPECT_TRUE(tmux.shows("watcher " + std::to_string(raw.self) + " has the keyboard")) << tmux.screen();
    raw.pump(300);
    EXPECT_EQ(raw.holder, raw.self);
    EXPECT_EQ(caller.received().find("hello therea"), std::string::npos);
    raw.key(0x01, 0x1B);   // Esc, from the holder: the chat ends
    EXPECT_TRUE(raw.shows(QUESTION));

    // A watcher killed outright leaves the door running.
    const int watcherPid = tmux.panePid();
    ASSERT_GT(watcherPid, 0);
    ASSERT_EQ(kill(watcherPid, SIGKILL), 0);
    EXPECT_EQ(d.door.wait(0.5), -1);
    raw.pump(200);
    EXPECT_EQ(raw.holder, raw.self);
    caller.type("Teal\r");
    EXPECT_TRUE(caller.waitForHangUp(10));
    EXPECT_EQ(d.door.wait(10), 0) << d.door.errorOutput();
    EXPECT_FALSE(raw.pump(3000)) << "the door closed the watcher's connection";
    EXPECT_FALSE(testsupport::fileExists(d.socket)) << "the socket removed at exit";
    EXPECT_NE(testsupport::readWholeFile(d.node + "/caller").find("Favourite colour: Teal"), std::string::npos);

    // The recording replays to the caller's own final screen.
    const std::string seen = d.board.file("seen");
    ASSERT_TRUE(testsupport::writeWholeFile(seen, caller.received()));
    const std::string render = testsupport::builtProgram("qvxrender");
    const testsupport::ProgramResult fromCaller = testsupport::runProgram(render, {"--dump", seen});
    const testsupport::ProgramResult fromRecording = testsupport::runProgram(render, {"--dump", "--at", "100000", d.recording});
    ASSERT_EQ(fromRecording.status, 0) << fromRecording.err;
    EXPECT_EQ(fromRecording.out, fromCaller.out);
    EXPECT_NE(fromRecording.out, testsupport::runProgram(render, {"--dump", "--at", "0", d.recording}).out)
        << "an early time shows an earlier screen";

    // The local screen's recording ends on the door's last screen, as the
    // watcher got it (all but the bottom right cell, which a frame leaves alone).
    const testsupport::ProgramResult local = testsupport::runProgram(render, {"--at", "100000", d.localRecording});
    ASSERT_EQ(local.status, 0) << local.err;
    std::vector<std::string> replayed;
    for (std::size_t start = 0; start < local.out.size();) {
        const std::size_t end = local.out.find('\n', start);
        replayed.push_back(local.out.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> last = raw.text();
    ASSERT_EQ(replayed.size(), 25u);
    ASSERT_EQ(last.size(), 25u);
    EXPECT_NE(last[24], "") << "the status lines";
    for (int row = 0; row < 24; ++row) EXPECT_EQ(replayed[row], last[row]) << "row " << row;
    EXPECT_EQ(replayed[24].substr(0, 60), last[24].substr(0, 60));
}

TEST(ConsoleWatchTest, AWatcherDetachesWithCtrlBracketAndTheDoorRunsOn) {
    WatchedDoor d;
    ASSERT_TRUE(d.start());
    LineCaller caller(testsupport::connectLoopback(d.port), false);
    ASSERT_TRUE(caller.waitFor(QUESTION)) << caller.received();
    testsupport::Tmux tmux("qvx-watch");
    const std::string status = d.board.file("status");
    const std::string command = "env TERM=xterm-256color '" + testsupport::builtProgram("qvxwatch") + "' '" + d.socket +
                                "'; echo $? > '" + status + "'; sleep 30";
    ASSERT_EQ(tmux.run({"new-session", "-d", "-x", "80", "-y", "25", command}).status, 0);
    // A terminal with no row to spare: the watcher's row over the door's last.
    ASSERT_TRUE(tmux.shows("a key takes the keyboard")) << tmux.screen();
    EXPECT_TRUE(tmux.shows(QUESTION)) << tmux.screen();
    tmux.keys({"C-]"});
    EXPECT_TRUE(tmux.shows("detached from")) << tmux.screen();
    EXPECT_TRUE(waitUntil([&] { return testsupport::readWholeFile(status) == "0\n"; }));
    EXPECT_EQ(d.door.wait(0.3), -1);
    caller.type("Teal\r");
    EXPECT_EQ(d.door.wait(10), 0) << d.door.errorOutput();
}

}  // namespace
