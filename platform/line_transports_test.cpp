// The host transports' options, seen from both ends: the UART's registers on
// one side, the other end of a socket pair on the other (fd:N).
#include "platform/line_transports.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/serial_board.h"
#include "platform/uart.h"

namespace {

constexpr std::uint16_t BASE = 0x3F8;
constexpr std::uint16_t DIVISOR_2400 = 48;
constexpr std::uint16_t DIVISOR_115200 = 1;

class HostLineTest : public ::testing::Test {
protected:
    int far = -1;   // the caller's end
    void SetUp() override {
        pc::boot();
        pc::useVirtualClock(pc::DosDate{2000, 1, 1, 6}, pc::DosTime{12, 0, 0, 0});
        pc::installSerialHardware();
    }
    void TearDown() override {
        pc::shutdownSerialHardware();   // closes the program's end
        if (far >= 0) close(far);
        far = -1;
    }
    // COM1 on fd:N with the options, programmed 8N1 at the divisor, DTR RTS OUT2 up.
    void openLine(const std::string& options, std::uint16_t divisor, const std::string& scheme = "fd:") {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        far = pair[1];
        const std::string spec = scheme + std::to_string(pair[0]) + options;
        pc::LinePeer* line = pc::openLineTransport(1, spec.c_str());
        ASSERT_NE(line, nullptr);
        pc::attachLine(1, line);
        out(3, 0x83);
        out(0, static_cast<std::uint8_t>(divisor));
        out(1, static_cast<std::uint8_t>(divisor >> 8));
        out(3, 0x03);
        out(4, 0x0B);
    }
    // A fresh PC with COM1 on the scheme at 115200 bps, past its first idle.
    void freshLineOn(const char* scheme) {
        TearDown();
        SetUp();
        openLine("", DIVISOR_115200, scheme);
        pc::idle();
    }
    std::uint8_t in(int reg) { return pc::inPort(static_cast<std::uint16_t>(BASE + reg)); }
    void out(int reg, std::uint8_t v) { pc::outPort(static_cast<std::uint16_t>(BASE + reg), v); }

    // The program sends through THR; returns the time the transmitter went
    // empty, then idles once so that the line writes to the host.
    std::int64_t programSends(const std::string& bytes) {
        for (const char c : bytes) {
            while ((in(5) & 0x20) == 0) pc::idle();
            out(0, static_cast<std::uint8_t>(c));
        }
        while ((in(5) & 0x40) == 0) pc::idle();
        const std::int64_t done = pc::localNanos();
        pc::idle();
        in(5);
        return done;
    }
    // What reached the caller's end by now.
    std::string callerReads() {
        std::string got;
        char buffer[4096];
        pollfd p{far, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            const ssize_t n = read(far, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // The program reads RBR until `count` bytes came, idling while none
    // waits; firstAt is when the first one was there. A break reads as '|'
    // in its place, an overrun as '!'.
    std::int64_t firstAt = 0;
    std::string programReceives(std::size_t count) {
        std::string got;
        for (int spins = 0; got.size() < count && spins < 1000000; ++spins) {
            const std::uint8_t status = in(5);
            if (status & pc::lsr::BREAK_INTERRUPT) got.push_back('|');
            if (status & pc::lsr::OVERRUN_ERROR) got.push_back('!');
            if (status & pc::lsr::DATA_READY) {
                if (got.empty()) firstAt = pc::localNanos();
                got.push_back(static_cast<char>(in(0)));
            } else {
                pc::idle();
            }
        }
        return got;
    }
    void callerWrites(const std::string& bytes) {
        ASSERT_EQ(write(far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

TEST_F(HostLineTest, Utf8OptionTranslatesTheWholeUpperHalfBothWays) {
    openLine(",utf8", DIVISOR_115200);
    std::string cp437, utf8;
    for (int b = 0x80; b <= 0xFF; ++b) {
        cp437.push_back(static_cast<char>(b));
        char encoded[3];
        utf8.append(encoded, pc::cp437ToUtf8(static_cast<std::uint8_t>(b), encoded));
    }
    // Controls and ASCII are the caller's terminal's own: they pass unchanged.
    const std::string plain = "A\r\n\x1b[0m\x01\x7F";

    programSends(plain + cp437);
    EXPECT_EQ(callerReads(), plain + utf8);

    // The way in: the same characters as a UTF-8 terminal types them, and
    // one CP437 lacks (the euro sign) as '?'.
    const std::string typed = plain + utf8 + "\xE2\x82\xAC";
    ASSERT_EQ(write(far, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(programReceives(plain.size() + cp437.size() + 1), plain + cp437 + "?");
}

// A host line says when what it reports changes, so once the UART has
// taken and sent everything the windows pass it by (a flag test each); the
// caller's bytes still come in at the host I/O after an idle.
TEST_F(HostLineTest, ASettledLineLeavesTheWindowsNothingToDo) {
    openLine("", DIVISOR_115200);
    const auto serialWork = [] {
        pc::interruptWindow();
        return pc::windows.work & (pc::windowwork::SERIAL | pc::windowwork::TIMED_WATCH);
    };
    pc::idle();
    EXPECT_EQ(serialWork(), 0u);
    callerWrites("hi");
    EXPECT_EQ(programReceives(2), "hi");
    EXPECT_EQ(serialWork(), 0u);
    programSends("ok");
    EXPECT_EQ(callerReads(), "ok");
    EXPECT_EQ(serialWork(), 0u);
}

TEST_F(HostLineTest, WithoutTheOptionBytesPassUntranslated) {
    openLine("", DIVISOR_115200);
    programSends("\xC9\xCD\xBB");
    EXPECT_EQ(callerReads(), "\xC9\xCD\xBB");
    ASSERT_EQ(write(far, "\xE2\x95\x94", 3), 3);
    EXPECT_EQ(programReceives(3), "\xE2\x95\x94");
}

struct SpeedCase {
    const char* name;
    const char* options;
    std::int64_t minNanos, maxNanos;   // for 240 characters each way
};
// 2400 bps, 8N1: ten bits a character, 240 characters a second.
constexpr std::int64_t SECOND = 1000000000;
constexpr std::int64_t CHARACTER_2400 = SECOND / 240;
constexpr SpeedCase SPEED_CASES[] = {
    {"throttled: a 2400 bps line moves 240 characters a second", ",throttle", SECOND - 2 * CHARACTER_2400,
     SECOND + 2 * CHARACTER_2400},
    // The host is read when the program idles: a tick or two.
    {"unthrottled: as fast as the program takes them", "", 0, SECOND / 4},
};

TEST_F(HostLineTest, ThrottleOptionPacesBothDirectionsByTheDivisor) {
    for (const SpeedCase& c : SPEED_CASES) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        openLine(c.options, DIVISOR_2400);
        std::string text;
        for (int i = 0; i < 240; ++i) text.push_back(static_cast<char>('a' + i % 26));

        std::int64_t start = pc::localNanos();
        std::int64_t took = programSends(text) - start;
        EXPECT_EQ(callerReads(), text);
        EXPECT_GE(took, c.minNanos) << "sending";
        EXPECT_LE(took, c.maxNanos) << "sending";

        // From the first character to the last: one character time fewer.
        ASSERT_EQ(write(far, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(programReceives(text.size()), text);
        took = pc::localNanos() - firstAt + (c.minNanos > 0 ? CHARACTER_2400 : 0);
        EXPECT_GE(took, c.minNanos) << "receiving";
        EXPECT_LE(took, c.maxNanos) << "receiving";
    }
}

TEST_F(HostLineTest, Utf8OptionNeverTurnsMalformedTextIntoControls) {
    openLine(",utf8", DIVISOR_115200);
    // Overlong CR, overlong CR in three bytes, a surrogate, a stray
    // continuation byte, then an e-acute split across two reads.
    callerWrites("\xC0\x8D" "\xE0\x80\x8D" "\xED\xA0\x80" "\x8D" "\xC3");
    EXPECT_EQ(programReceives(9), "?????????");
    callerWrites("\xA9\r");
    EXPECT_EQ(programReceives(2), "\x82\r");
}

TEST_F(HostLineTest, TelnetDropsSubnegotiationsAndKeepsABreakInPlace) {
    openLine("", DIVISOR_115200, "telnet-fd:");
    // An unasked-for COMPRESS2 start, a subnegotiation far longer than any
    // buffer, a break between data bytes.
    callerWrites("\xFF\xFA\x56\xFF\xF0" "he" "\xFF\xFA\x18" + std::string(40000, 'x') + "\xFF\xF0" "llo" +
                 "abc\xFF\xF3" "de");
    EXPECT_EQ(programReceives(11), "helloabc|de");
}

// The UART stores characters straight into the host line's queue while the
// line lends it room, and the line counts them before it next changes the
// queue. Far more than the flush mark and the send buffer, to a caller who
// reads in its own time: every byte arrives once and in order, on a plain
// line and through the telnet codec's runs (FFh doubled, CR as CR NUL).
TEST_F(HostLineTest, LongOutputArrivesWholeThroughTheQueueTheLineLends) {
    constexpr std::size_t BYTES = 300000;
    std::string text;
    for (std::size_t i = 0; i < BYTES; ++i) text.push_back(static_cast<char>(i % 97 == 0 ? '\r' : i % 89 == 0 ? '\xFF' : 'a' + i % 26));
    for (const char* scheme : {"fd:", "telnet-fd:"}) {
        SCOPED_TRACE(scheme);
        freshLineOn(scheme);
        const bool telnet = std::string(scheme) == "telnet-fd:";
        std::string expected;
        for (const char c : text) {
            expected.push_back(c);
            if (telnet && c == '\xFF') expected.push_back(c);
            if (telnet && c == '\r') expected.push_back('\0');
        }
        std::string got;
        std::atomic<bool> callerDone{false};
        std::thread caller([&] {
            char buffer[8192];
            const std::size_t offers = telnet ? 12 : 0;   // WILL BINARY, DO BINARY, WILL SGA, WILL ECHO
            while (got.size() < offers + expected.size()) {
                pollfd p{far, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0) break;
                const ssize_t n = read(far, buffer, sizeof buffer);
                if (n <= 0) break;
                got.append(buffer, static_cast<std::size_t>(n));
                usleep(200);   // slower than the program: the buffers fill
            }
            got.erase(0, offers);
            callerDone = true;
        });
        for (const char c : text) {
            while ((in(5) & 0x20) == 0) pc::idle();
            out(0, static_cast<std::uint8_t>(c));
        }
        for (int i = 0; i < 100000 && (in(5) & 0x40) == 0; ++i) pc::idle();
        // The last of it reaches the host at the idles, as the caller makes room.
        for (int i = 0; i < 10000000 && !callerDone; ++i) pc::idle();
        caller.join();
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the bytes differ";
    }
}

// Event sources are asked when idle is about to sleep: this one looks at
// the caller's end then.
int watchedFd = -1;
bool readableAtSleep = false;
std::int64_t lookAtCaller() {
    pollfd p{watchedFd, POLLIN, 0};
    readableAtSleep = ::poll(&p, 1, 0) > 0;
    return pc::NO_EVENT;
}

TEST_F(HostLineTest, WhatTheProgramSentReachesTheHostBeforeItSleeps) {
    for (const char* scheme : {"fd:", "telnet-fd:"}) {
        SCOPED_TRACE(scheme);
        freshLineOn(scheme);
        callerReads();   // telnet's offers
        watchedFd = far;
        pc::addEventSource(lookAtCaller);
        out(0, 'x');   // an echo into THR, and the program waits for the next key
        pc::idle();
        pc::removeEventSource(lookAtCaller);
        EXPECT_TRUE(readableAtSleep);
        EXPECT_EQ(callerReads(), "x");
    }
}

struct PaceCase {
    const char* name;
    std::uint16_t divisor;
    std::size_t bytes;
    std::size_t holdAfter;       // the program drops RTS after this many (0: never)
    std::int64_t holdNanos;
};
const PaceCase PACE_CASES[] = {
    {"19200 bps with an RTS hold", 6, 20000, 12000, SECOND / 10},
    {"115200 bps", DIVISOR_115200, 2000, 0, 0},
};

TEST_F(HostLineTest, ThrottledReceiverDeliversEveryByteAtTheLineRate) {
    for (const PaceCase& c : PACE_CASES) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        openLine(",throttle", c.divisor);
        out(2, 0xC7);   // FIFO on, trigger 14
        std::string text;
        for (std::size_t i = 0; i < c.bytes; ++i) text.push_back(static_cast<char>('a' + i % 26));
        callerWrites(text);
        std::string got;
        if (c.holdAfter > 0) {
            got = programReceives(c.holdAfter);
            out(4, 0x09);   // RTS low: the modem holds its data
            const std::int64_t until = pc::localNanos() + c.holdNanos;
            while (pc::localNanos() < until) pc::idle();
            out(4, 0x0B);
        } else {
            got = programReceives(1);
        }
        const std::int64_t start = firstAt;
        got += programReceives(c.bytes - got.size());
        EXPECT_TRUE(got == text) << "received " << got.size() << " bytes, overrun: "
                                 << (got.find('!') != std::string::npos);
        const std::int64_t character = pc::uartCharacterNanos(c.divisor, 0x03);
        const std::int64_t expected = static_cast<std::int64_t>(c.bytes - 1) * character + c.holdNanos;
        const std::int64_t took = pc::localNanos() - start;
        EXPECT_GE(took, expected * 97 / 100);
        EXPECT_LE(took, expected * 103 / 100);
    }
}

// The caller hangs up behind bytes the program has not read: the carrier
// drops at once, as a modem's does, not after the UART has taken them all
// (64 KiB at 2,400 bps would be four and a half minutes). Either the line
// reads on behind a full read (throttled) or its input is held (RTS low).
TEST_F(HostLineTest, ACloseBehindUnreadBytesDropsTheCarrierAtOnce) {
    struct CloseCase {
        const char* name;
        std::uint8_t mcr;
    };
    const CloseCase cases[] = {
        {"throttled, RTS up", 0x0B},
        {"throttled, RTS held low", 0x09},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        openLine(",throttle", DIVISOR_2400);
        out(4, c.mcr);
        pc::idle();
        ASSERT_NE(in(6) & pc::msr::DCD, 0);
        callerWrites(std::string(64 * 1024, 'x'));
        close(far);
        far = -1;
        const std::int64_t start = pc::localNanos();
        while ((in(6) & pc::msr::DCD) != 0 && pc::localNanos() - start < 10 * SECOND) {
            if (in(5) & pc::lsr::DATA_READY) in(0);
            else pc::idle();
        }
        EXPECT_EQ(in(6) & pc::msr::DCD, 0);
        EXPECT_LT(pc::localNanos() - start, SECOND / 2);
    }
}

TEST(LineSettings, AddressesNeedAHostAndAPortFrom1To65535) {
    pc::boot();
    struct AddressCase {
        const char* spec;
        const char* message;
    };
    const AddressCase cases[] = {
        {"listen:127.0.0.1:99999", "port from 1 to 65535"},
        {"listen:127.0.0.1:0", "port from 1 to 65535"},
        {"tcp:127.0.0.1:", "port from 1 to 65535"},
        {"telnet-listen:127.0.0.1", "port from 1 to 65535"},
        {"listen::2323", "names no host (0.0.0.0 listens on every interface"},
        {"tcp::2323", "names no host"},
        {"telnet-listen:2323", "'2323' names no host before the port"},
        {"listen:2323,utf8", "'2323' names no host before the port"},
        {"fd:x", "'x' is no descriptor number"},
        {"fd:987", "descriptor 987 is not open (Bad file descriptor)"},
        {"telnet:127.0.0.1:23", "'telnet:127.0.0.1:23' is no kind of line; the kinds are listen:HOST:PORT, "
                                "telnet-listen:HOST:PORT, tcp:HOST:PORT, fd:N, telnet-fd:N and stdio"},
        {"stdiox", "is no kind of line"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.spec);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(pc::openLineTransport(1, c.spec), nullptr);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
    }
    EXPECT_TRUE(pc::isStdioLine("stdio"));
    EXPECT_TRUE(pc::isStdioLine("stdio,utf8"));
    EXPECT_FALSE(pc::isStdioLine("stdiox"));
    pc::closeLineTransports();
}

}  // namespace
