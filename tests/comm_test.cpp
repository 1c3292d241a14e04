// Whole-program tests of the serial line: a small echo door runs in its own
// process with COM1 on a TCP or telnet listener, and this test is its caller.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "comm/comm_session.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "host/qvx_config.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "platform/uart.h"
#include "screen/console.h"
#include "terminal/output.h"

namespace {

constexpr std::size_t PROGRAM_BYTES = 1 << 20;   // what the door sends first
constexpr std::size_t CALLER_BYTES = 256 << 10;  // what the caller sends to be echoed
constexpr int CARRIER_LOST_EXIT = 3;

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

// Opens COM1, waits for the caller's start byte, sends PROGRAM_BYTES through
// sendBlock, then echoes everything until the carrier goes.
[[noreturn]] void echoDoor(const std::string& transport) {
    pc::overrideSetting("COM1", transport.c_str());
    pc::boot();
    pc::installSerialHardware();
    videoInfo.delayUnit = 1000;   // spinDelay(1) is 10 ms on the host clock's paced spin passes
    qvxConfig.comPortNumber = 1;
    qvxConfig.comIrq = 4;
    qvxConfig.comBase = 0x3F8;
    commLine.openBps = 115200;
    commLine.connectBps = 115200;
    doorState.commMode = COMM_REMOTE;
    openComm(0);
    while (commReadByte() != 'S') {
        if (checkCarrier() == 0) _exit(4);
        giveTimeSlice();
    }
    std::vector<char> block(1024);
    for (std::size_t sent = 0; sent < PROGRAM_BYTES; sent += block.size()) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(patternByte(sent + i, 0));
        sendBlock(block.data(), static_cast<std::uint16_t>(block.size()));
    }
    std::uint8_t buffer[512];
    for (;;) {
        const int n = commReadBlock(buffer, sizeof buffer);
        if (n > 0) {
            sendBlock(reinterpret_cast<const char*>(buffer), static_cast<std::uint16_t>(n));
            continue;
        }
        if (checkCarrier() == 0) {
            commClose();
            pc::shutdownSerialHardware();
            _exit(CARRIER_LOST_EXIT);
        }
        giveTimeSlice();
    }
}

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
struct Caller {
    int fd = -1;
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
            pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            if (p.revents & POLLIN) {
                std::uint8_t buffer[65536];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) return false;
                feed(buffer, static_cast<std::size_t>(n));
            }
            if ((p.revents & POLLOUT) && sent < out.size()) {
                const ssize_t n = write(fd, out.data() + sent, std::min<std::size_t>(out.size() - sent, 4096));
                if (n > 0) sent += static_cast<std::size_t>(n);
            }
        }
        return true;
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
    const int port = freePort();
    const std::string transport = std::string(c.scheme) + "127.0.0.1:" + std::to_string(port);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) echoDoor(transport);

    Caller caller;
    caller.telnet = c.telnet;
    caller.fd = connectWithRetry(port);
    ASSERT_GE(caller.fd, 0);
    std::string hello;
    if (c.telnet) {
        // Agree to binary both ways and to suppress-go-ahead; refuse nothing.
        hello = std::string("\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x03", 9);
    }
    hello += "S";
    ASSERT_TRUE(caller.exchange(hello, PROGRAM_BYTES));
    ASSERT_EQ(caller.data.size(), PROGRAM_BYTES);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < PROGRAM_BYTES; ++i) {
        if (static_cast<std::uint8_t>(caller.data[i]) != patternByte(i, 0)) ++bad;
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
    close(caller.fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hungUp).count();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), CARRIER_LOST_EXIT);
    // Carrier drops at once; the driver's grace is 15 pauses of about 100 ms.
    EXPECT_LT(seconds, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Transports, CommEchoTest,
                         ::testing::Values(EchoCase{"raw", "listen:", false},
                                           EchoCase{"telnet", "telnet-listen:", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
