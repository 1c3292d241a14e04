// An idle door: qvxdemo on a copy of the sample board with a caller connected
// over TCP who reads the screen and then types nothing for 20 seconds. Prints
// the door's CPU seconds over those 20 seconds, its peak resident memory, and
// its start-up time (process start to the first byte the caller reads).
//
// Budget: below 1% of one core while idle, peak resident memory below 8 MiB.
// Exit status 1 when a budget is missed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_result.h"
#include "bench/process_cpu.h"
#include "tests/support/loopback.h"

namespace {

using bench::cpuSecondsOf;

constexpr double IDLE_SECONDS = 20;
constexpr double CPU_BUDGET = 0.01;                  // share of one core
constexpr long RSS_BUDGET_KIB = 8 * 1024;
const std::string PROMPT = "What is your favourite colour";

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    char board[] = "/tmp/qvx-idle-XXXXXX";
    if (mkdtemp(board) == nullptr) return 2;
    const std::string copy = std::string("cp -R '") + QVX_SOURCE_DIR + "/examples/host/.' '" + board + "'";
    if (std::system(copy.c_str()) != 0) return 2;
    const std::string node = std::string(board) + "/qvx/main";
    const std::string door = std::string(QVX_BINARY_DIR) + "/qvxdemo";
    const int port = testsupport::freeLoopbackPort();

    const Clock::time_point started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(node.c_str()) != 0) _exit(126);
        setenv("DOS_DRIVE_C", board, 1);
        setenv("DOS_CONSOLE", "none", 1);
        setenv("DOS_COM1", ("listen:127.0.0.1:" + std::to_string(port)).c_str(), 1);
        execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int caller = testsupport::connectLoopback(port);
    if (caller < 0) {
        std::fprintf(stderr, "door_idle_bench: the door did not listen\n");
        kill(pid, SIGKILL);
        return 2;
    }
    std::string seen;
    double firstByte = -1;
    const Clock::time_point deadline = started + std::chrono::seconds(20);
    while (seen.find(PROMPT) == std::string::npos && Clock::now() < deadline) {
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(caller, buffer, sizeof buffer);
        if (n <= 0) break;
        if (firstByte < 0) firstByte = seconds(Clock::now() - started);
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    if (seen.find(PROMPT) == std::string::npos) {
        std::fprintf(stderr, "door_idle_bench: no prompt\n");
        kill(pid, SIGKILL);
        return 2;
    }
    const double cpuBefore = cpuSecondsOf(pid);
    const Clock::time_point idleStart = Clock::now();
    sleep(static_cast<unsigned>(IDLE_SECONDS));
    const double idleWall = seconds(Clock::now() - idleStart);
    const double idleCpu = cpuSecondsOf(pid) - cpuBefore;

    (void)!write(caller, "Green\r", 6);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    close(caller);
    std::system((std::string("rm -rf '") + board + "'").c_str());

    const double share = idleCpu / idleWall;
    std::printf("door_idle_bench: idle %.1f s: %.3f CPU s (%.3f%% of one core; budget %.0f%%)\n", idleWall, idleCpu,
                share * 100, CPU_BUDGET * 100);
    std::printf("door_idle_bench: peak resident memory %ld KiB (budget %ld KiB)\n", usage.ru_maxrss, RSS_BUDGET_KIB);
    std::printf("door_idle_bench: start-up to the caller's first byte %.1f ms\n", firstByte * 1000);
    std::printf("door_idle_bench: exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // /proc counts in clock ticks: a door that used none is below any bound,
    // not a figure left unmeasured.
    const bool cpuMet =
        printResult("door_idle_cpu", std::max(share * 100, 1e-6), "%core", 0, CPU_BUDGET * 100, Bound::AT_MOST);
    const bool rssMet = printResult("door_peak_rss", static_cast<double>(usage.ru_maxrss), "KiB", 0,
                                    static_cast<double>(RSS_BUDGET_KIB), Bound::AT_MOST);
    return cpuMet && rssMet ? 0 : 1;
}
