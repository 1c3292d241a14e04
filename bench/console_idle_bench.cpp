// A headless door serving its console socket: qvxdemo on a copy of the sample
// board with DOS_CONSOLE=socket:PATH and a caller idle at the prompt. Prints
// the door's CPU share over 10 seconds with no watcher attached, then over 10
// seconds with one watcher attached that reads everything, then with one that
// has stopped reading (the door drops it when the screen changes; until then
// it costs nothing).
//
// Budget: below 1% of one core in every phase, as an idle door without the
// socket. Exit status 1 when a budget is missed.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/bench_result.h"
#include "bench/process_cpu.h"
#include "tests/support/loopback.h"

namespace {

using bench::cpuSecondsOf;

constexpr double PHASE_SECONDS = 10;
constexpr double CPU_BUDGET = 0.01;   // share of one core
const std::string PROMPT = "What is your favourite colour";

using Clock = std::chrono::steady_clock;

int connectWatcher(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The door's CPU share over one phase; `reader`, if given, is read all along.
double idleShare(pid_t door, int reader) {
    const double before = cpuSecondsOf(door);
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::duration<double>(PHASE_SECONDS)) {
        if (reader < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        pollfd p{reader, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[16384];
            (void)!read(reader, buffer, sizeof buffer);
        }
    }
    const double share = (cpuSecondsOf(door) - before) / std::chrono::duration<double>(Clock::now() - start).count();
    // No clock tick of CPU in the phase: below the figure's resolution, which
    // printResult would take for a figure not measured.
    return share > 0 ? share : 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / PHASE_SECONDS / 2;
}

}  // namespace

int main() {
    char board[] = "/tmp/qvx-console-idle-XXXXXX";
    if (mkdtemp(board) == nullptr) return 2;
    const std::string copy = std::string("cp -R '") + QVX_SOURCE_DIR + "/examples/host/.' '" + board + "'";
    if (std::system(copy.c_str()) != 0) return 2;
    const std::string node = std::string(board) + "/qvx/main";
    const std::string socketPath = std::string(board) + "/node1.sock";
    const std::string door = std::string(QVX_BINARY_DIR) + "/qvxdemo";
    const int port = testsupport::freeLoopbackPort();

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(node.c_str()) != 0) _exit(126);
        setenv("DOS_DRIVE_C", board, 1);
        setenv("DOS_CONSOLE", ("socket:" + socketPath).c_str(), 1);
        setenv("DOS_COM1", ("listen:127.0.0.1:" + std::to_string(port)).c_str(), 1);
        execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int caller = testsupport::connectLoopback(port);
    std::string seen;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (caller >= 0 && seen.find(PROMPT) == std::string::npos && Clock::now() < deadline) {
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(caller, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    if (seen.find(PROMPT) == std::string::npos) {
        std::fprintf(stderr, "console_idle_bench: no prompt\n");
        kill(pid, SIGKILL);
        return 2;
    }

    const double alone = idleShare(pid, -1);
    const int watcher = connectWatcher(socketPath);
    const double watched = idleShare(pid, watcher);
    const int stalled = connectWatcher(socketPath);
    const double stalledShare = idleShare(pid, watcher);

    (void)!write(caller, "Green\r", 6);
    int status = 0;
    waitpid(pid, &status, 0);
    close(caller);
    if (watcher >= 0) close(watcher);
    if (stalled >= 0) close(stalled);
    std::system((std::string("rm -rf '") + board + "'").c_str());
    if (watcher < 0 || stalled < 0) {
        std::fprintf(stderr, "console_idle_bench: the door's console socket did not take a watcher\n");
        return 2;
    }

    std::printf("console_idle_bench: no watcher %.3f%%, one watcher %.3f%%, and one that stopped reading %.3f%% of one core\n",
                alone * 100, watched * 100, stalledShare * 100);
    const bool a = printResult("console_idle_cpu_no_watcher", alone * 100, "%core", 0, CPU_BUDGET * 100, Bound::AT_MOST);
    const bool b = printResult("console_idle_cpu_watched", watched * 100, "%core", 0, CPU_BUDGET * 100, Bound::AT_MOST);
    const bool c = printResult("console_idle_cpu_stalled_watcher", stalledShare * 100, "%core", 0, CPU_BUDGET * 100,
                               Bound::AT_MOST);
    return a && b && c ? 0 : 1;
}
