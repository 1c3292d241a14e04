// A board across machines, as fast as it goes: sessions a minute and
// caller-log lines a second with the nodes split over two mounts of one
// GlusterFS volume (QVX_CLUSTER_MOUNTS=A:B, which scripts/cluster-test
// --bench sets), beside the same load on a local folder in the same run
// (QVX_CLUSTER_LOCAL, else a temporary folder).
//
// 16 demo sessions with telnet callers answering at one moment, 8 through
// each mount; then qvxlog writing 500 lines through each mount at once.
// Every open, lock and small write is a round trip to the brick, so the
// volume is expected well below the local disk: the targets only catch a
// board operation that came to need many more round trips than today.
//
// Without the mounts it says so and ends with status 77 (run-all shows the
// benchmark as skipped).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_result.h"
#include "tests/support/node_load.h"
#include "tests/support/test_support.h"

namespace {

constexpr int SESSIONS = 16;
constexpr int LINES = 500;
constexpr double SESSIONS_TARGET = 0.2;    // of the local folder's rate
constexpr double LOG_LINES_TARGET = 0.02;

using Clock = std::chrono::steady_clock;

struct Figures {
    double sessionsPerMinute = 0, linesPerSecond = 0;
    std::size_t problems = 0;
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The board laid through the first root; every root reaches the same folder.
Figures measure(const char* what, const std::vector<std::string>& roots) {
    Figures f;
    const std::string log = roots[0] + "/qvx/main/caller";
    testsupport::laySampleBoard(roots[0]);
    testsupport::layNodeFolders(roots[0], SESSIONS);
    std::string before = testsupport::readWholeFile(log);
    auto start = Clock::now();
    const auto runs = testsupport::runDemoSessions(roots, SESSIONS, 120);
    double seconds = secondsSince(start);
    f.sessionsPerMinute = SESSIONS / seconds * 60;
    const auto sessionProblems = testsupport::sessionProblems(testsupport::readWholeFile(log), before, runs);
    std::printf("%s: %d sessions in %.2f s (%zu problems)\n", what, SESSIONS, seconds, sessionProblems.size());
    for (const std::string& p : sessionProblems) std::printf("  %s\n", p.c_str());

    before = testsupport::readWholeFile(log);
    start = Clock::now();
    const auto writers = testsupport::runLogWriters(roots, LINES);
    seconds = secondsSince(start);
    f.linesPerSecond = static_cast<double>(LINES * roots.size()) / seconds;
    const auto logProblems = testsupport::logWriterProblems(testsupport::readWholeFile(log), before, writers, LINES);
    std::printf("%s: %zu log lines in %.2f s (%zu problems)\n", what, LINES * roots.size(), seconds, logProblems.size());
    for (const std::string& p : logProblems) std::printf("  %s\n", p.c_str());
    f.problems = sessionProblems.size() + logProblems.size();
    std::fflush(stdout);
    return f;
}

}  // namespace

int main() {
    const char* mounts = std::getenv("QVX_CLUSTER_MOUNTS");
    if (mounts == nullptr || std::string(mounts).find(':') == std::string::npos) {
        std::printf("cluster_bench: skipped: needs two mounts of one GlusterFS volume in QVX_CLUSTER_MOUNTS=A:B "
                    "(scripts/cluster-test --bench)\n");
        return 77;
    }
    const std::string both = mounts;
    const std::string name = "bench-" + std::to_string(::getpid());
    const std::string a = both.substr(0, both.find(':')) + "/" + name;
    const std::string b = both.substr(both.find(':') + 1) + "/" + name;
    std::string local;
    if (const char* given = std::getenv("QVX_CLUSTER_LOCAL")) {
        local = std::string(given) + "/" + name;
    } else {
        char folder[] = "/tmp/qvx-cluster-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return 2;
        local = folder;
    }
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(local);

    const Figures onDisk = measure("local folder", {local, local});
    const Figures onVolume = measure("two mounts", {a, b});
    std::error_code ignored;
    std::filesystem::remove_all(a, ignored);
    std::filesystem::remove_all(local, ignored);

    bool met = printResult("cluster.sessions/local", onVolume.sessionsPerMinute, "sessions/min",
                           onDisk.sessionsPerMinute, SESSIONS_TARGET, Bound::AT_LEAST);
    met = printResult("cluster.log-lines/local", onVolume.linesPerSecond, "lines/s", onDisk.linesPerSecond,
                      LOG_LINES_TARGET, Bound::AT_LEAST) && met;
    if (onVolume.problems + onDisk.problems > 0) {
        std::printf("cluster_bench: %zu problems on the volume, %zu on the local folder (listed above)\n",
                    onVolume.problems, onDisk.problems);
    }
    return met ? 0 : 1;
}
