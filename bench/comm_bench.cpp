// Serial line throughput: 16 MiB through sendBlock to a loopback TCP caller,
// against the same bytes written straight to a socket (the floor), and the
// CPU a door uses while it waits for a modem byte that never comes.
//
// Targets (RESULT lines for bench/run-all): the line reaches at least 2% of
// the floor's rate, sendBlock costs at most 40 ms of CPU per MiB sent, and
// waiting costs below 1% of one core. The program's status is 1 when one
// is missed.
//
// An argument sends that many MiB instead of 16: a short run for a profiler
// (valgrind --tool=callgrind build-bench/bench/comm_bench 1).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_result.h"
#include "comm/comm_session.h"
#include "comm/uart_driver.h"
#include "door/door_hooks.h"
#include "host/qvx_config.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/serial_board.h"
#include "platform/settings.h"
#include "platform/uart.h"
#include "screen/console.h"
#include "terminal/output.h"
#include "tests/support/loopback.h"

namespace {

std::size_t TOTAL = 16u << 20;
constexpr std::size_t BLOCK = 1024;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
// The calling thread's user and system CPU seconds: what the model costs
// against what the kernel's socket writes do.
void threadUserSystem(double& user, double& system) {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    user = static_cast<double>(r.ru_utime.tv_sec) + r.ru_utime.tv_usec / 1e6;
    system = static_cast<double>(r.ru_stime.tv_sec) + r.ru_stime.tv_usec / 1e6;
}
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int listener(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The caller: reads until `total` bytes have come.
void drain(int fd, std::size_t total, std::atomic<bool>& done) {
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    while (got < total) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    done = true;
}

void openDoorLine(const std::string& transport) {
    pc::overrideSetting("COM1", transport.c_str());
    pc::boot();
    installDoorHooks();
    pc::installSerialHardware();
    videoInfo.delayUnit = 1000;
    qvxConfig.comPortNumber = 1;
    qvxConfig.comIrq = 4;
    qvxConfig.comBase = 0x3F8;
    commLine.openBps = 115200;
    commLine.connectBps = 115200;
    doorState.commMode = CommMode::Remote;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::atoi(argv[1]) > 0) TOTAL = static_cast<std::size_t>(std::atoi(argv[1])) << 20;
    std::vector<char> block(BLOCK);
    for (std::size_t i = 0; i < BLOCK; ++i) block[i] = static_cast<char>(i * 37);

    // The floor: the same blocks written straight to a socket.
    double floorRate = 0;
    {
        int port = 0;
        const int server = listener(port);
        std::atomic<bool> done{false};
        std::thread caller([&] {
            const int fd = testsupport::connectLoopback(port);
            drain(fd, TOTAL, done);
            close(fd);
        });
        const int fd = accept(server, nullptr, nullptr);
        const double start = wallSeconds();
        for (std::size_t sent = 0; sent < TOTAL; sent += BLOCK) {
            for (std::size_t off = 0; off < BLOCK;) {
                const ssize_t n = write(fd, block.data() + off, BLOCK - off);
                if (n > 0) off += static_cast<std::size_t>(n);
            }
        }
        caller.join();
        floorRate = TOTAL / (wallSeconds() - start);
        close(fd);
        close(server);
    }

    // The line: sendBlock through the driver, the UART model and the transport.
    double lineRate = 0, cpuPerMiB = 0, userPerMiB = 0, systemPerMiB = 0;
    {
        int port = 0;
        const int probe = listener(port);
        close(probe);
        openDoorLine("listen:127.0.0.1:" + std::to_string(port));
        std::atomic<bool> done{false};
        std::thread caller([&] {
            const int fd = testsupport::connectLoopback(port);
            drain(fd, TOTAL, done);
            close(fd);
        });
        openComm(0);
        const double start = wallSeconds();
        const double cpuStart = threadCpuSeconds();
        double userStart = 0, systemStart = 0;
        threadUserSystem(userStart, systemStart);
        for (std::size_t sent = 0; sent < TOTAL; sent += BLOCK) sendBlock(block.data(), BLOCK);
        waitOutputDrained(0x7FFF);
        pc::shutdownSerialHardware();   // flushes what the transport still holds
        caller.join();
        const double cpu = threadCpuSeconds() - cpuStart;
        double user = 0, system = 0;
        threadUserSystem(user, system);
        lineRate = TOTAL / (wallSeconds() - start);
        cpuPerMiB = cpu / (TOTAL >> 20);
        userPerMiB = (user - userStart) / (TOTAL >> 20);
        systemPerMiB = (system - systemStart) / (TOTAL >> 20);
    }
    std::printf("floor (socket writes of %zu bytes): %10.1f MiB/s\n", BLOCK, floorRate / (1 << 20));
    std::printf("sendBlock over COM1 (listen):      %10.1f MiB/s\n", lineRate / (1 << 20));
    std::printf("ratio: %.2f%% of the floor (budget: at least 2%%)\n", 100.0 * lineRate / floorRate);
    std::printf("CPU per MiB sent: %.1f ms (user %.1f, system %.1f)\n", 1000.0 * cpuPerMiB, 1000.0 * userPerMiB,
                1000.0 * systemPerMiB);
    bool allMet = printResult("comm.sendBlock/socket", lineRate / (1 << 20), "MiB/s", floorRate / (1 << 20), 0.02,
                              Bound::AT_LEAST);
    allMet &= printResult("comm.sendBlock.cpu", 1000.0 * cpuPerMiB, "ms/MiB", 0, 40, Bound::AT_MOST);

    // Waiting for a modem byte that never comes, on the host clock.
    {
        int port = 0;
        const int probe = listener(port);
        close(probe);
        openDoorLine("listen:127.0.0.1:" + std::to_string(port));
        int callerFd = -1;
        std::thread caller([&] { callerFd = testsupport::connectLoopback(port); });
        openComm(0);
        caller.join();
        const double start = wallSeconds();
        const double cpuStart = processCpuSeconds();
        while (wallSeconds() - start < 10.0) {
            if (commReadByte() >= 0) break;
            giveTimeSlice();
        }
        const double cpu = processCpuSeconds() - cpuStart;
        const double wall = wallSeconds() - start;
        std::printf("waiting 10 s for a modem byte: %.3f s CPU, %.3f%% of one core (budget: below 1%%)\n", cpu,
                    100.0 * cpu / wall);
        allMet &= printResult("comm.wait.cpu", 100.0 * cpu / wall, "%core", 0, 1, Bound::AT_MOST);
        pc::shutdownSerialHardware();
        close(callerFd);
    }
    return allMet ? 0 : 1;
}
