#include "platform/console_socket.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

const bool headlessByDefault = [] {
    setenv("DOS_CONSOLE", "none", 0);
    return true;
}();

void putCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
    const auto offset = static_cast<std::uint16_t>((row * 80 + column) * 2);
    pc::poke8(pc::FarPtr{pc::COLOR_SEGMENT, offset}, character);
    pc::poke8(pc::FarPtr{pc::COLOR_SEGMENT, static_cast<std::uint16_t>(offset + 1)}, attribute);
}

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Message {
    std::uint8_t type = 0, reserved = 0;
    std::vector<std::uint8_t> payload;
};

// A watcher on the test's side: raw bytes in, messages cut at the header's
// length (offset 2, little-endian).
struct Client {
    int fd = -1;
    std::vector<std::uint8_t> in;
    explicit Client(const std::string& path) : fd(connectTo(path)) {}
    ~Client() {
        if (fd >= 0) close(fd);
    }
    // Everything the door has sent so far; false once it closed the connection.
    bool read() {
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            in.insert(in.end(), buffer, buffer + n);
        }
    }
    std::vector<Message> messages() {
        read();
        std::vector<Message> out;
        std::size_t at = 0;
        while (in.size() - at >= 4 && in.size() - at >= 4u + (in[at + 2] | (in[at + 3] << 8))) {
            const std::size_t length = in[at + 2] | (in[at + 3] << 8);
            out.push_back({in[at], in[at + 1], {in.begin() + at + 4, in.begin() + at + 4 + length}});
            at += 4 + length;
        }
        in.erase(in.begin(), in.begin() + at);
        return out;
    }
    void send(std::vector<std::uint8_t> bytes) const { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void key(std::uint8_t scan, std::uint8_t character, std::uint8_t modifiers = 0) const {
        send({0x81, 0, 3, 0, scan, character, modifiers});
    }
};

// The door's side: a PC booted with DOS_CONSOLE=socket:PATH in a fresh folder.
class ConsoleSocketTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string path = dir.file("node1");

    void SetUp() override { boot(path); }
    void TearDown() override {
        pc::closeConsoleSocket();
        pc::clearSettingOverrides();
        pc::boot();
    }
    void boot(const std::string& socketPath) {
        pc::overrideSetting("CONSOLE", ("socket:" + socketPath).c_str());
        pc::boot();
        pc::consoleSocket.frameInterval = 0;
    }
    // One poll as after an idle: connections taken, keys read, the screen sent.
    static void serve() {
        pc::consoleSocket.lastAccept = 0;
        pc::pollConsoleSocket();
    }
};

TEST_F(ConsoleSocketTest, ServesOnASocketOnlyItsOwnerMayOpenAndRemovesItAtTheExit) {
    struct stat st{};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    pc::runExitActions();
    EXPECT_FALSE(testsupport::fileExists(path));
}

// What is at the path before the door starts decides whether it serves.
TEST(ConsoleSocketStart, WhatIsAlreadyAtThePath) {
    enum class Before { NOTHING, PLAIN_FILE, STALE_SOCKET, SERVED_SOCKET, NO_FOLDER, LONG_PATH };
    struct Case {
        const char* name;
        Before before;
        bool serves;
    };
    const Case cases[] = {
        {"nothing there", Before::NOTHING, true},
        {"a plain file is left alone", Before::PLAIN_FILE, false},
        {"a socket a killed door left is replaced", Before::STALE_SOCKET, true},
        {"a socket another program serves is left alone", Before::SERVED_SOCKET, false},
        {"a folder that is not there", Before::NO_FOLDER, false},
        {"a path too long for a socket", Before::LONG_PATH, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::string path = dir.file("node1");
        int other = -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        switch (c.before) {
        case Before::PLAIN_FILE: ASSERT_TRUE(testsupport::writeWholeFile(path, "the sysop's notes")); break;
        case Before::STALE_SOCKET:
        case Before::SERVED_SOCKET:
            other = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(listen(other, 1), 0);
            if (c.before == Before::STALE_SOCKET) {
                close(other);
                other = -1;
            }
            break;
        case Before::NO_FOLDER: path = dir.file("missing/node1"); break;
        case Before::LONG_PATH: path = dir.path() + "/" + std::string(120, 'n'); break;
        case Before::NOTHING: break;
        }
        pc::overrideSetting("CONSOLE", ("socket:" + path).c_str());
        testing::internal::CaptureStderr();
        pc::boot();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(pc::consoleSocket.listenFd >= 0, c.serves) << err;
        if (!c.serves) {
            EXPECT_NE(err.find("DOS_CONSOLE: cannot serve the console on"), std::string::npos) << err;
        }
        if (c.before == Before::PLAIN_FILE) {
            EXPECT_EQ(testsupport::readWholeFile(path), "the sysop's notes");
        }
        pc::closeConsoleSocket();
        if (c.before == Before::SERVED_SOCKET) {
            EXPECT_TRUE(testsupport::fileExists(path)) << "not ours to remove";
        }
        if (c.serves) {
            EXPECT_FALSE(testsupport::fileExists(path));
        }
        if (other >= 0) close(other);
        pc::clearSettingOverrides();
    }
    pc::boot();
}

TEST_F(ConsoleSocketTest, NothingIsDrawnWithoutAWatcher) {
    for (int i = 0; i < 50; ++i) {
        putCell(0, i, 'x', 0x07);
        serve();
    }
    EXPECT_EQ(pc::consoleSocket.frames, 0u);
    Client watcher(path);
    serve();
    EXPECT_EQ(pc::consoleSocket.frames, 1u);
    serve();
    EXPECT_EQ(pc::consoleSocket.frames, 1u) << "an unchanged screen is not sent again";
}

// The messages at their offsets: header type, 0, length LE; then each payload.
TEST_F(ConsoleSocketTest, AWatcherGetsHelloStatusAndTheScreenMemory) {
    putCell(0, 0, 0xC9, 0x1E);
    putCell(24, 79, 'Z', 0x4F);
    pc::poke16(pc::bda::at(pc::bda::CURSOR_POSITIONS), 0x0C05);   // row 12, column 5
    Client watcher(path);
    serve();
    const std::vector<Message> got = watcher.messages();
    ASSERT_EQ(got.size(), 3u);
    for (const Message& m : got) EXPECT_EQ(m.reserved, 0);

    EXPECT_EQ(got[0].type, 0x01);
    const std::vector<std::uint8_t>& hello = got[0].payload;
    ASSERT_GE(hello.size(), 8u);
    EXPECT_EQ(hello[0], 1) << "protocol version";
    EXPECT_EQ(hello[1], 1) << "the first watcher's id";
    EXPECT_EQ(hello[2] | (hello[3] << 8) | (hello[4] << 16) | (hello[5] << 24), getpid());
    const std::size_t nameLength = hello[6];
    ASSERT_EQ(hello.size(), 8 + nameLength + hello[7 + nameLength]);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(hello.begin() + 8 + nameLength, hello.end()), std::string(cwd).substr(0, 255));

    EXPECT_EQ(got[1].type, 0x03);
    EXPECT_EQ(got[1].payload, (std::vector<std::uint8_t>{1, 1, 0})) << "one watcher, this one, nobody holding";

    EXPECT_EQ(got[2].type, 0x02);
    const std::vector<std::uint8_t>& screen = got[2].payload;
    ASSERT_EQ(screen.size(), 6u + 25 * 80 * 2);
    EXPECT_EQ(screen[0], 25);
    EXPECT_EQ(screen[1], 80);
    EXPECT_EQ(screen[2], 0x02) << "colour, cursor shown";
    EXPECT_EQ(screen[3], 12);
    EXPECT_EQ(screen[4], 5);
    EXPECT_EQ(screen[5], 0);
    EXPECT_EQ(screen[6], 0xC9);
    EXPECT_EQ(screen[7], 0x1E);
    EXPECT_EQ(screen[6 + (24 * 80 + 79) * 2], 'Z');
    EXPECT_EQ(screen[7 + (24 * 80 + 79) * 2], 0x4F);

    // Changes follow as whole screens; a hidden cursor is flagged.
    putCell(1, 0, 'q', 0x07);
    pc::poke16(pc::bda::at(pc::bda::CURSOR_SHAPE), 0x2000);
    serve();
    const std::vector<Message> next = watcher.messages();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].payload[2], 0x00);
    EXPECT_EQ(next[0].payload[6 + 80 * 2], 'q');
}

TEST_F(ConsoleSocketTest, WhoIsOnTheLineGoesToTheWatchersWhenItChanges) {
    EXPECT_FALSE(pc::consoleNodeWanted()) << "nobody watches";
    Client first(path);
    serve();
    first.messages();
    ASSERT_TRUE(pc::consoleNodeWanted());
    pc::ConsoleNode node;
    node.node = 3;
    node.mode = 2;
    node.caller = "ALEX MORGAN";
    pc::publishConsoleNode(node);
    serve();
    std::vector<Message> got = first.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 0x04);
    pc::ConsoleNode back;
    ASSERT_TRUE(pc::decodeNodePayload(got[0].payload.data(), got[0].payload.size(), back));
    EXPECT_EQ(back.caller, "ALEX MORGAN");
    pc::publishConsoleNode(node);
    serve();
    EXPECT_TRUE(first.messages().empty()) << "nothing changed, nothing sent";

    // A newcomer gets it with its greeting.
    Client second(path);
    serve();
    got = second.messages();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, 0x01);
    EXPECT_EQ(got[1].type, 0x03);
    EXPECT_EQ(got[2].type, 0x02);
    EXPECT_EQ(got[3].type, 0x04);
}

TEST_F(ConsoleSocketTest, OneWatcherHoldsTheKeyboardAndAKeyHandsItOver) {
    Client first(path), second(path);
    serve();
    first.messages();
    second.messages();
    // Nobody holds it: the first key counts and takes the keyboard.
    first.key(0x44, 0x00);   // F10
    serve();
    EXPECT_EQ(pc::keysWaiting(), 1);
    EXPECT_EQ(pc::consoleSocket.holder, 1);
    // Another watcher's key takes it over and goes no further.
    second.key(0x1E, 'a');
    serve();
    EXPECT_EQ(pc::keysWaiting(), 1);
    EXPECT_EQ(pc::consoleSocket.holder, 2);
    const std::vector<Message> told = first.messages();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().type, 0x03);
    EXPECT_EQ(told.back().payload, (std::vector<std::uint8_t>{2, 1, 2}));
    // The holder's keys count, with the modifiers held: Alt-H, and lock bits
    // that are not a watcher's to set are ignored.
    pc::poke8(pc::bda::at(pc::kbda::SHIFT_FLAGS), 0x40);   // Caps Lock on
    second.key(0x23, 0x00, 0xF8);
    serve();
    EXPECT_EQ(pc::keysWaiting(), 2);
    EXPECT_EQ(pc::peek8(pc::bda::at(pc::kbda::SHIFT_FLAGS)), 0x48) << "Alt held, Caps Lock as it was";
    // The holder gone, nobody holds it.
    close(second.fd);
    second.fd = -1;
    serve();
    EXPECT_EQ(pc::consoleSocket.holder, 0);
    EXPECT_EQ(first.messages().back().payload, (std::vector<std::uint8_t>{1, 1, 0}));
}

// Keys past a full BIOS buffer wait in the socket until the program reads.
TEST_F(ConsoleSocketTest, KeysBeyondAFullBufferWaitForRoom) {
    Client watcher(path);
    serve();
    std::vector<std::uint8_t> keys;
    for (int i = 0; i < 20; ++i) {
        const std::vector<std::uint8_t> key = {0x81, 0, 3, 0, 0x1E, static_cast<std::uint8_t>('a' + i), 0};
        keys.insert(keys.end(), key.begin(), key.end());
    }
    watcher.send(keys);
    serve();
    ASSERT_EQ(pc::keysWaiting(), pc::KEY_BUFFER_KEYS);
    std::string typed;
    for (int round = 0; round < 3 && typed.size() < 20; ++round) {
        while (pc::keysWaiting() > 0) {
            pc::Registers regs;
            regs.ax = 0x0000;
            pc::int16(regs);
            typed += static_cast<char>(regs.ax & 0xFF);
        }
        serve();
    }
    EXPECT_EQ(typed, "abcdefghijklmnopqrst");
    EXPECT_TRUE(watcher.read()) << "still attached";
}

TEST_F(ConsoleSocketTest, AWatcherThatSendsWhatItMayNotIsDropped) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"a door's message type", {0x02, 0, 3, 0, 1, 2, 3}},
        {"an unknown type", {0x7F, 0, 0, 0}},
        {"a key too short", {0x81, 0, 2, 0, 0x1E, 'a'}},
        {"a key too long", {0x81, 0, 4, 0, 0x1E, 'a', 0, 0}},
        {"the reserved byte set", {0x81, 1, 3, 0, 0x1E, 'a', 0}},
        {"a length no key has", {0x81, 0, 0xFF, 0xFF}},
    };
    Client steady(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client bad(path);
        serve();
        bad.send(c.bytes);
        serve();
        EXPECT_EQ(pc::keysWaiting(), 0);
        bad.messages();
        EXPECT_FALSE(bad.read()) << "the door closed the connection";
    }
    EXPECT_EQ(pc::consoleSocket.dropped, std::size(cases));
    EXPECT_TRUE(steady.read());
    EXPECT_EQ(pc::consoleSocket.watchers.size(), 1u);
}

TEST_F(ConsoleSocketTest, AWatcherThatStopsReadingIsDroppedAndNeverHoldsTheDoor) {
    Client reading(path), stalled(path);
    serve();
    int frames = 0;
    while (pc::consoleSocket.watchers.size() == 2 && frames < 5000) {
        putCell(frames / 80 % 25, frames % 80, static_cast<std::uint8_t>('a' + frames % 26), 0x07);
        serve();
        reading.messages();
        ++frames;
    }
    EXPECT_EQ(pc::consoleSocket.watchers.size(), 1u) << "after " << frames << " screens";
    EXPECT_EQ(pc::consoleSocket.dropped, 1u);
    // Not before its unread messages passed the limit.
    EXPECT_GT(static_cast<std::size_t>(frames) * 4006, pc::CONSOLE_OUTPUT_LIMIT);
    putCell(0, 0, '!', 0x07);
    serve();
    const std::vector<Message> got = reading.messages();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().payload[6], '!');
}

TEST_F(ConsoleSocketTest, AnotherUsersConnectionIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Even where the socket's mode would let another user in.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = connectTo(path);
        if (fd < 0) _exit(3);
        char byte;
        _exit(read(fd, &byte, 1) == 0 ? 0 : 4);   // closed without a word
    }
    int status = 0;
    for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; ++i) {
        serve();
        usleep(10000);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(pc::consoleSocket.refused, 1u);
    EXPECT_TRUE(pc::consoleSocket.watchers.empty());
}

TEST_F(ConsoleSocketTest, RemovedWhenTheDoorIsEndedByASignalButNotByAForkedChild) {
    // A forked child (a DOS program's start) that exits leaves the socket.
    const pid_t forked = fork();
    if (forked == 0) std::exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(forked, &status, 0), forked);
    EXPECT_TRUE(testsupport::fileExists(path));

    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(signalNumber);
        const std::string own = dir.file("node-" + std::to_string(signalNumber));
        const pid_t door = fork();
        if (door == 0) {
            // As a door starts from a terminal, whatever the test runner ignores.
            signal(signalNumber, SIG_DFL);
            boot(own);
            if (!testsupport::fileExists(own)) _exit(9);
            raise(signalNumber);
            _exit(8);
        }
        ASSERT_EQ(waitpid(door, &status, 0), door);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_FALSE(testsupport::fileExists(own));
    }
}

}  // namespace
