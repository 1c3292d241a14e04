// Whole-program tests of the serial line: qvxecho, the echo door, runs in its
// own process with COM1 on each host transport, and this test is its caller.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

constexpr std::size_t PROGRAM_BYTES = 1 << 20;   // what the door sends first
constexpr std::size_t CALLER_BYTES = 256 << 10;  // what the caller sends to be echoed
constexpr int CARRIER_LOST_EXIT = 2;
const std::string GREETING = "qvxecho: what you type comes back. A line \"bye\" hangs up.\r\n";
const std::string PARTING = "\r\nqvxecho: goodbye.\r\n";
// Carrier drops at once; the driver's grace is 15 pauses of about 100 ms.
// The bound adds the door's way out and room for a loaded machine: it tells
// a hang-up seen within the grace from one never seen, not a speed.
constexpr double CARRIER_GRACE_SECONDS = 4.0;

// The byte stream both sides agree on: every 997th position carries the
// sequence CR NUL FFh, which telnet has to pass untouched in binary mode.
std::uint8_t patternByte(std::size_t i, unsigned seed) {
    switch (i % 997) {
        case 0: return '\r';
        case 1: return 0x00;
        case 2: return 0xFF;
        default: return static_cast<std::uint8_t>(i * 37 + (i >> 9) + seed);
    }
}

// ---------------------------------------------------------------- the door

// qvxecho in a child process. `inherit` is a descriptor of ours the child
// gets as `as`; with `stdioFds` the child's standard input and output are
// those two (else standard input is /dev/null).
struct Door {
    pid_t pid = -1;

    bool start(const std::vector<std::string>& args, const std::string& com1, int inherit = -1, int as = -1,
               const int* stdioFds = nullptr) {
        const std::string program = testsupport::builtProgram("qvxecho");
        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<std::string> envStrings{"DOS_COM1=" + com1, "DOS_CONSOLE=none"};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "DOS_", 4) != 0) envStrings.emplace_back(*e);
        }
        std::vector<char*> argv, envp;
        for (auto& a : argStrings) argv.push_back(a.data());
        for (auto& e : envStrings) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            if (stdioFds != nullptr) {
                dup2(stdioFds[0], 0);
                dup2(stdioFds[1], 1);
            } else {
                const int null = open("/dev/null", O_RDONLY);
                dup2(null, 0);
            }
            if (inherit >= 0) {
                // dup2 clears close-on-exec on the copy, but does nothing when
                // the descriptor already has that number: clear it by hand then.
                if (inherit == as) {
                    fcntl(as, F_SETFD, 0);
                } else {
                    dup2(inherit, as);
                }
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return true;
    }
    // The exit status, or -1 when the door is still running after the time.
    int wait(double seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(5000);
        }
        return -1;
    }
    ~Door() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// ---------------------------------------------------------------- the caller

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int connectWithRetry(int port) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        usleep(20000);
    }
    return -1;
}

// The caller's side of the line, with the telnet framing when asked for.
// fd carries both ways; on stdio the door's standard output is readFd.
struct Caller {
    int fd = -1;
    int readFd = -1;
    bool telnet = false;
    std::string data;           // received payload, telnet commands removed
    std::vector<std::uint8_t> commands;   // telnet command bytes seen (after IAC)
    int iacState = 0;           // 0 data, 1 after IAC, 2 after IAC and a negotiation verb

    void feed(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = p[i];
            if (!telnet) {
                data.push_back(static_cast<char>(b));
            } else if (iacState == 0) {
                if (b == 0xFF) iacState = 1;
                else data.push_back(static_cast<char>(b));
            } else if (iacState == 1) {
                if (b == 0xFF) {
                    data.push_back(static_cast<char>(0xFF));
                    iacState = 0;
                } else {
                    commands.push_back(b);
                    iacState = (b >= 251 && b <= 254) ? 2 : 0;
                }
            } else {
                commands.push_back(b);
                iacState = 0;
            }
        }
    }
    // Sends `out` while reading, until `want` payload bytes have arrived.
    bool exchange(const std::string& out, std::size_t want, int timeoutMs = 60000) {
        std::size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (data.size() < want || sent < out.size()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            const int in = readFd >= 0 ? readFd : fd;
            pollfd p[2] = {{in, POLLIN, 0}, {fd, static_cast<short>(sent < out.size() ? POLLOUT : 0), 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            if (p[0].revents & (POLLIN | POLLHUP)) {
                std::uint8_t buffer[65536];
                const ssize_t n = read(in, buffer, sizeof buffer);
                if (n <= 0) return false;
                feed(buffer, static_cast<std::size_t>(n));
            }
            if ((p[1].revents & POLLOUT) && sent < out.size()) {
                const ssize_t n = write(fd, out.data() + sent, std::min<std::size_t>(out.size() - sent, 4096));
                if (n > 0) sent += static_cast<std::size_t>(n);
            }
        }
        return true;
    }
    // True when the door closes the line (end of file) within the time.
    bool seesHangUp(int timeoutMs = 10000) {
        const int in = readFd >= 0 ? readFd : fd;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{in, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[4096];
            const ssize_t n = read(in, buffer, sizeof buffer);
            if (n <= 0) return true;
            feed(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }
    void hangUp() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    ~Caller() {
        hangUp();
        if (readFd >= 0) close(readFd);
    }
    // Caller payload as it goes on the wire.
    std::string frame(const std::string& payload) const {
        if (!telnet) return payload;
        std::string out;
        for (const char c : payload) {
            out.push_back(c);
            if (static_cast<std::uint8_t>(c) == 0xFF) out.push_back(c);
        }
        return out;
    }
};

struct EchoCase {
    const char* name;
    const char* scheme;
    bool telnet;
};

class CommEchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(CommEchoTest, SendsAMebibyteEchoesTheCallerAndSeesTheHangUp) {
    const EchoCase& c = GetParam();
    testsupport::TempDir dir;
    std::string mebibyte;
    for (std::size_t i = 0; i < PROGRAM_BYTES; ++i) mebibyte.push_back(static_cast<char>(patternByte(i, 0)));
    ASSERT_TRUE(testsupport::writeWholeFile(dir.file("send.bin"), mebibyte));
    const int port = freePort();
    Door door;
    ASSERT_TRUE(door.start({"--raw", "--send", dir.file("send.bin")},
                           std::string(c.scheme) + "127.0.0.1:" + std::to_string(port)));

    Caller caller;
    caller.telnet = c.telnet;
    caller.fd = connectWithRetry(port);
    ASSERT_GE(caller.fd, 0);
    std::string hello;
    if (c.telnet) {
        // Agree to binary both ways and to suppress-go-ahead; refuse nothing.
        hello = std::string("\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x03", 9);
    }
    hello += "S";   // "go": the door sends its file, then echoes
    ASSERT_TRUE(caller.exchange(hello, GREETING.size() + PROGRAM_BYTES));
    ASSERT_EQ(caller.data.size(), GREETING.size() + PROGRAM_BYTES);
    EXPECT_EQ(caller.data.substr(0, GREETING.size()), GREETING);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < PROGRAM_BYTES; ++i) {
        if (static_cast<std::uint8_t>(caller.data[GREETING.size() + i]) != patternByte(i, 0)) ++bad;
    }
    EXPECT_EQ(bad, 0u) << "bytes that differ in the door's mebibyte";
    if (c.telnet) {
        // WILL BINARY, DO BINARY, WILL SGA and WILL ECHO were offered.
        const std::string seen(caller.commands.begin(), caller.commands.end());
        for (const char* offer : {"\xFB\x00", "\xFD\x00", "\xFB\x03", "\xFB\x01"}) {
            EXPECT_NE(seen.find(std::string(offer, 2)), std::string::npos);
        }
    }

    std::string payload;
    for (std::size_t i = 0; i < CALLER_BYTES; ++i) payload.push_back(static_cast<char>(patternByte(i, 91)));
    caller.data.clear();
    ASSERT_TRUE(caller.exchange(caller.frame(payload), CALLER_BYTES));
    EXPECT_EQ(caller.data.size(), CALLER_BYTES);
    EXPECT_TRUE(caller.data == payload) << "the echo differs";

    const auto hungUp = std::chrono::steady_clock::now();
    caller.hangUp();
    EXPECT_EQ(door.wait(), CARRIER_LOST_EXIT);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hungUp).count();
    EXPECT_LT(seconds, CARRIER_GRACE_SECONDS);
}

INSTANTIATE_TEST_SUITE_P(Transports, CommEchoTest,
                         ::testing::Values(EchoCase{"raw", "listen:", false},
                                           EchoCase{"telnet", "telnet-listen:", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the other transports

enum class Kind { STDIO, FD, TELNET_FD, TCP };

// The door on one transport, with the caller's end of it in `caller`.
bool startOn(Kind kind, const std::vector<std::string>& args, Door& door, Caller& caller, int& listener) {
    int pair[2];
    switch (kind) {
        case Kind::STDIO: {
            int toDoor[2], fromDoor[2];
            if (pipe2(toDoor, O_CLOEXEC) != 0 || pipe2(fromDoor, O_CLOEXEC) != 0) return false;
            const int childFds[2] = {toDoor[0], fromDoor[1]};
            const bool ok = door.start(args, "stdio", -1, -1, childFds);
            close(toDoor[0]);
            close(fromDoor[1]);
            caller.fd = toDoor[1];
            caller.readFd = fromDoor[0];
            return ok;
        }
        case Kind::FD:
        case Kind::TELNET_FD: {
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
            const std::string com1 = kind == Kind::FD ? "fd:5" : "telnet-fd:5";
            const bool ok = door.start(args, com1, pair[1], 5);
            close(pair[1]);
            caller.fd = pair[0];
            caller.telnet = kind == Kind::TELNET_FD;
            return ok;
        }
        case Kind::TCP: {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
                getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
                return false;
            }
            if (!door.start(args, "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)))) return false;
            // The door connects out when it opens the port.
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            caller.fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            return caller.fd >= 0;
        }
    }
    return false;
}

struct LineCase {
    const char* name;
    Kind kind;
    std::string typed;   // what the caller sends, on the wire
    std::string echoed;  // what comes back after the greeting, on the wire
};

// Raw echo: every byte the door receives goes back as it came. Outside
// telnet's binary mode (this caller never agrees to it) a CR NUL typed is a
// CR to the door, and a bare CR the door sends goes as CR NUL; so the NUL
// of a second pair in the same line would show a missing strip as CR NUL NUL.
const LineCase LINE_CASES[] = {
    {"stdio", Kind::STDIO, std::string("hello\r\n\xFF\x00\xC9", 10), std::string("hello\r\n\xFF\x00\xC9", 10)},
    {"fd", Kind::FD, std::string("hello\r\x00\xFF", 8), std::string("hello\r\x00\xFF", 8)},
    {"telnet-fd outside binary mode", Kind::TELNET_FD, std::string("a\r\x00z\xFF\xFF\r\x00!", 9),
     std::string("a\r\x00z\xFF\xFF\r\x00!", 9)},
    {"tcp", Kind::TCP, "connected out\r\n", "connected out\r\n"},
};

TEST(CommLines, EachTransportEchoesAndSeesTheCallerHangUp) {
    for (const LineCase& c : LINE_CASES) {
        SCOPED_TRACE(c.name);
        Door door;
        Caller caller;
        int listener = -1;
        ASSERT_TRUE(startOn(c.kind, {"--raw"}, door, caller, listener));
        ASSERT_TRUE(caller.exchange("", GREETING.size()));
        EXPECT_EQ(caller.data, GREETING);
        caller.telnet = false;   // from here compare the bytes on the wire
        caller.data.clear();
        ASSERT_TRUE(caller.exchange(c.typed, c.echoed.size(), 10000)) << caller.data.size();
        EXPECT_EQ(caller.data, c.echoed);
        // Hanging up: closing the socket, or end of file on the door's standard input.
        const auto hungUp = std::chrono::steady_clock::now();
        caller.hangUp();
        EXPECT_EQ(door.wait(), CARRIER_LOST_EXIT);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - hungUp).count(),
                  CARRIER_GRACE_SECONDS);
        if (listener >= 0) close(listener);
    }
}

TEST(CommLines, ALineByeHangsUpWithExitZero) {
    for (const Kind kind : {Kind::STDIO, Kind::TCP}) {
        SCOPED_TRACE(kind == Kind::STDIO ? "stdio" : "tcp");
        Door door;
        Caller caller;
        int listener = -1;
        ASSERT_TRUE(startOn(kind, {}, door, caller, listener));
        // The echo is for a terminal: Enter comes back as CR LF, Backspace rubs out.
        const std::string typed = "byx\x7F" "e\r";
        const std::string echoed = "byx\b \be\r\n";
        ASSERT_TRUE(caller.exchange(typed, GREETING.size() + echoed.size() + PARTING.size()));
        EXPECT_EQ(caller.data, GREETING + echoed + PARTING);
        EXPECT_TRUE(caller.seesHangUp()) << "the door hangs up";
        EXPECT_EQ(door.wait(), 0);
        if (listener >= 0) close(listener);
    }
}

TEST(CommLines, ALineSettingTheDoorCannotUseEndsItAtOnceAsAUsageError) {
    for (const char* com1 : {"listen:127.0.0.1:99999", "listen::2323", "telnet-listen:127.0.0.1:0", "nothing"}) {
        SCOPED_TRACE(com1);
        Door door;
        ASSERT_TRUE(door.start({"--raw"}, com1));
        // Well within the carrier grace a door without a line would wait out.
        EXPECT_EQ(door.wait(CARRIER_GRACE_SECONDS / 4), 1);
    }
}

// ---------------------------------------------------------------- hostile callers

// The door's resident memory in KiB now and at its peak, from /proc.
struct Resident {
    long nowKiB = -1, peakKiB = -1;
};
Resident residentOf(pid_t pid) {
    Resident r;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return r;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::sscanf(line, "VmRSS: %ld", &r.nowKiB);
        std::sscanf(line, "VmHWM: %ld", &r.peakKiB);
    }
    std::fclose(f);
    return r;
}

// A door's memory may grow by this much for whatever a caller sends: its
// buffers, bounded, are a small part of it.
constexpr long MEMORY_GROWTH_KIB = 16 * 1024;
// A stream of 8 MiB may not leave a trace of its size.
constexpr long STREAM_GROWTH_KIB = 2 * 1024;

TEST(CommHostile, ACallerWhoFloodsCommandsAndNeverReadsMeetsBackPressure) {
    const int port = freePort();
    Door door;
    ASSERT_TRUE(door.start({"--raw"}, "telnet-listen:127.0.0.1:" + std::to_string(port)));
    Caller caller;
    caller.fd = connectWithRetry(port);
    ASSERT_GE(caller.fd, 0);
    ASSERT_TRUE(caller.exchange("", 1));   // the door is up: its offers arrive
    const long before = residentOf(door.pid).peakKiB;
    fcntl(caller.fd, F_SETFL, fcntl(caller.fd, F_GETFL) | O_NONBLOCK);

    // IAC DO for an option the door never offered draws a refusal each
    // time. Send until the door stops taking them (blocked for a second),
    // at most 256 MiB, at most 30 seconds; never read.
    std::string flood;
    for (int i = 0; i < 20000; ++i) flood += "\xFF\xFD\x63";
    constexpr std::size_t MOST = 256u << 20;
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto lastProgress = std::chrono::steady_clock::now();
    while (sent < MOST && std::chrono::steady_clock::now() < deadline &&
           std::chrono::steady_clock::now() - lastProgress < std::chrono::seconds(1)) {
        const ssize_t n = send(caller.fd, flood.data(), flood.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            lastProgress = std::chrono::steady_clock::now();
        } else {
            pollfd p{caller.fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }
    const Resident after = residentOf(door.pid);
    EXPECT_LT(sent, MOST) << "the door kept reading";
    EXPECT_LT(after.peakKiB - before, MEMORY_GROWTH_KIB) << "sent " << sent << " bytes";
}

TEST(CommHostile, AStreamThroughTheEchoLeavesTheDoorsMemoryFlat) {
    const int port = freePort();
    Door door;
    ASSERT_TRUE(door.start({"--raw"}, "listen:127.0.0.1:" + std::to_string(port)));
    Caller caller;
    caller.fd = connectWithRetry(port);
    ASSERT_GE(caller.fd, 0);
    ASSERT_TRUE(caller.exchange("", GREETING.size()));
    const long before = residentOf(door.pid).peakKiB;
    // 8 MiB, echoed back while it is sent.
    constexpr std::size_t STREAM = 8u << 20;
    std::string payload(STREAM, '\0');
    for (std::size_t i = 0; i < STREAM; ++i) payload[i] = static_cast<char>(patternByte(i, 7));
    caller.data.clear();
    ASSERT_TRUE(caller.exchange(payload, STREAM, 120000));
    EXPECT_TRUE(caller.data == payload) << "the echo differs";
    EXPECT_LT(residentOf(door.pid).peakKiB - before, STREAM_GROWTH_KIB);
}

TEST(CommHostile, TelnetBreakComesAfterTheBytesBeforeIt) {
    const int port = freePort();
    Door door;
    ASSERT_TRUE(door.start({"--raw"}, "telnet-listen:127.0.0.1:" + std::to_string(port)));
    Caller caller;
    caller.telnet = true;
    caller.fd = connectWithRetry(port);
    ASSERT_GE(caller.fd, 0);
    ASSERT_TRUE(caller.exchange("", GREETING.size()));
    caller.data.clear();
    // "abc" and the break in one write. The break empties the door's rings:
    // what it had not yet echoed of "abc" is dropped, and the receive ring
    // becomes a single Ctrl-K. So the echo is a part of "abc" from its
    // start, then perhaps the Ctrl-K; never Ctrl-K before any of "abc". The
    // caller's "!" afterwards shows that the line goes on.
    ASSERT_TRUE(caller.exchange("abc\xFF\xF3", 0));
    usleep(300000);
    ASSERT_TRUE(caller.exchange("!", 1, 10000));
    while (caller.data.back() != '!') ASSERT_TRUE(caller.exchange("", caller.data.size() + 1, 10000));
    std::string echoed = caller.data.substr(0, caller.data.size() - 1);
    if (!echoed.empty() && echoed.back() == '\x0B') echoed.pop_back();
    EXPECT_EQ(std::string("abc").substr(0, echoed.size()), echoed) << caller.data;
}

}  // namespace
