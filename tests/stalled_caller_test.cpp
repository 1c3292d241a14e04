// A caller who connects and never reads while the door sends a large file:
// the socket fills, CTS stays low, and every send waits out the comm
// session's flow time-out, which throws the queued output away and lets the
// door go on. On the virtual clock each minute's wait takes no real time, so
// the door gets through the whole file and its "bye" in a few seconds. Its
// memory must not grow with what it could not send. The line is a TCP
// connection the test makes and the door inherits (fd:N), so that both its
// ends keep small buffers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace {

// Each flow time-out costs the door a few milliseconds of real time (the
// minute's ticks pass through its wait loop), one per 1 KiB piece it sends.
constexpr std::size_t FILE_BYTES = 512u << 10;
constexpr int SMALL_BUFFER = 4096;   // the caller's receive buffer: the line fills at once

// A loopback TCP connection with small buffers on both ends, so that the
// line fills after a few KiB: the kernel would otherwise grow the door's
// send buffer to several MiB (tcp_wmem) before the door felt any stall.
// `door` is left open across exec for the door to inherit.
bool connectPair(int& door, int& caller) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &SMALL_BUFFER, sizeof SMALL_BUFFER);
    const bool made = bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 1) == 0 &&
                      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
                      connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    door = made ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    if (door < 0) return false;
    setsockopt(door, SOL_SOCKET, SO_SNDBUF, &SMALL_BUFFER, sizeof SMALL_BUFFER);
    return true;
}

// Resident memory of a running process in KiB; -1 once it has ended (a
// zombie has no VmRSS line).
long residentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(StalledCaller, FlowTimeOutsCarryTheDoorThroughALargeFileInBoundedMemory) {
    testsupport::TempDir dir;
    std::string bytes(FILE_BYTES, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 26);
    ASSERT_TRUE(testsupport::writeWholeFile(dir.file("large.txt"), bytes));
    int door = -1, caller = -1;
    ASSERT_TRUE(connectPair(door, caller));

    long firstKiB = -1, peakKiB = -1;
    std::size_t received = 0;
    testsupport::ProgramOptions options;
    options.env = {"DOS_COM1=fd:" + std::to_string(door), "DOS_CONSOLE=none", "DOS_CLOCK=virtual"};
    options.timeoutMs = 120000;
    options.whileRunning = [&](int pid) {
        // "g" starts the file; "bye" waits in the door's receive ring until
        // the file is through, then ends the session. Nothing is read.
        close(door);   // the door has its own copy; the caller sees the end when the door goes
        door = -1;
        const char keys[] = "gbye\r";
        if (::send(caller, keys, sizeof keys - 1, MSG_NOSIGNAL) != sizeof keys - 1) return;
        for (;;) {
            const long kib = residentKiB(pid);
            if (kib < 0) break;
            // The first figure is taken once the door sends, past its start-up;
            // the peak only from then on: before its exec the child is a copy
            // of this test process, whose size says nothing of the door's.
            pollfd sent{caller, POLLIN, 0};
            if (firstKiB < 0 && poll(&sent, 1, 0) == 1) firstKiB = kib;
            if (firstKiB >= 0) peakKiB = std::max(peakKiB, kib);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The door is gone: what reached the caller is what the kernel held
        // for it, the rest was thrown away at the time-outs.
        char buffer[65536];
        timeval wait{5, 0};
        setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        for (ssize_t n; (n = ::recv(caller, buffer, sizeof buffer, 0)) > 0;) received += static_cast<std::size_t>(n);
    };
    const auto start = std::chrono::steady_clock::now();
    const testsupport::ProgramResult result = testsupport::runProgram(
        testsupport::builtProgram("qvxecho"), {"--raw", "--send", dir.file("large.txt")}, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (door >= 0) close(door);
    close(caller);
    EXPECT_FALSE(result.timedOut) << "the flow time-out never let the door go on";
    EXPECT_EQ(result.status, 0) << result.err;
    std::printf("[ stalled  ] %zu bytes to a caller who never reads: %.1f s, %zu bytes reached the caller, "
                "resident %ld KiB at first, %ld KiB at most\n",
                FILE_BYTES, seconds, received, firstKiB, peakKiB);
    EXPECT_LT(received, FILE_BYTES / 2) << "the line never stalled: no flow time-out was tested";
    // What could not be sent is thrown away, not held: the door's memory
    // stays within a small margin of what it had once connected, far below
    // the file it sent.
    ASSERT_GT(firstKiB, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer keeps freed blocks aside on purpose, so its
    // build grows by what it holds; there only the run itself is checked.)
    EXPECT_LT(peakKiB - firstKiB, static_cast<long>(FILE_BYTES / 1024 / 2));
#endif
}

}  // namespace
