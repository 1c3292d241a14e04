// The rebuild of a large board against the disk's own speed.
//
// BM_RebuildHostClock runs the whole rebuild in-process as a sysop sees it:
// display detection and the console's start-up, then 65,534 conferences
// read and their CNAMES written. BM_Rebuild is the same run on the virtual
// clock; the same run for a board of one conference is the fixed start-up,
// and the difference the rebuild proper. (mkcnames_bench holds the whole
// process against outside floors.)
// BM_IoFloor reads the same data file and writes the same number of bytes
// through 16 KiB reads and writes into a temporary file, commits it to the
// disk and renames it into place, as the rebuild commits CNAMES: no rebuild
// can beat that. At the end the program prints the figures and, as RESULT
// lines for bench/run-all, the rebuild's ratio to the floor (target: 1.5 or
// less) and the arena's peak use for a large board against a small one (it
// must not grow with the board).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_result.h"
#include "door/program_reset.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "rebuild/rebuild.h"
#include "screen/console.h"
#include "terminal/output.h"
#include "util/program_state.h"

namespace {

constexpr int RECORD = 548;

struct Board {
    std::string dir;
    std::size_t outputBytes = 0;
};
std::map<int, Board> boards;
std::map<std::string, double> seconds;       // mean time of a benchmark, by name
std::map<int, std::uint32_t> arenaPeak;      // near + far peak use by board size

std::string record(int n) {
    std::string r(RECORD, '\0');
    const std::string name = "Conference " + std::to_string(n);
    r.replace(0, std::min<std::size_t>(name.size(), 14), name.substr(0, 14));
    r[15] = 1;
    r[22] = static_cast<char>(n);
    r[23] = static_cast<char>(n >> 8);
    for (int field : {27, 59, 91, 123, 156, 212, 267, 296, 329, 391, 420, 453, 482, 515}) {
        const std::string path = "C:\\QVX\\AREA" + std::to_string(n);
        r.replace(field, path.size(), path);
    }
    return r;
}

const Board& boardOf(int conferences) {
    auto found = boards.find(conferences);
    if (found != boards.end()) return found->second;
    Board board;
    char pattern[] = "/tmp/qvxbench-XXXXXX";
    board.dir = mkdtemp(pattern);
    std::string dat;
    for (int line = 1; line <= 198; ++line) {
        dat += line == 31 ? "C:\\CNAMES" : line == 108 ? std::to_string(conferences - 1) : "0";
        dat += "\r\n";
    }
    std::ofstream(board.dir + "/QUORVEX.DAT", std::ios::binary) << dat;
    std::ofstream data(board.dir + "/CNAMES.@@@", std::ios::binary);
    data.put(static_cast<char>(RECORD & 0xFF)).put(static_cast<char>(RECORD >> 8));
    for (int n = 0; n < conferences; ++n) data << record(n);
    return boards[conferences] = board;
}

void runRebuildOnce(const Board& board) {
    pc::overrideSetting("DRIVE_C", board.dir.c_str());
    resetProgramState();
    resetRebuildState();
    const std::string dat = board.dir + "/QUORVEX.DAT";
    char* argv[] = {const_cast<char*>("mkcnames"), const_cast<char*>(dat.c_str()), nullptr};
    runRebuild(2, argv);
    pc::runExitActions();
}

void rebuildBenchmark(benchmark::State& state, bool hostClock) {
    const int conferences = static_cast<int>(state.range(0));
    if (hostClock) {
        pc::useHostClock();
    } else {
        pc::useVirtualClock(pc::DosDate{2026, 12, 22, 2}, pc::DosTime{12, 0, 0, 0});
    }
    Board& board = const_cast<Board&>(boardOf(conferences));
    const int quiet = open("/dev/null", O_WRONLY);
    const int savedOut = dup(1);
    for (auto _ : state) {
        dup2(quiet, 1);
        runRebuildOnce(board);
        dup2(savedOut, 1);
    }
    close(quiet);
    close(savedOut);
    board.outputBytes = std::filesystem::file_size(board.dir + "/CNAMES");
    arenaPeak[conferences] = pc::arena.peakUsed[0] + pc::arena.peakUsed[1];
    state.counters["arena_peak_bytes"] = arenaPeak[conferences];
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(board.outputBytes + 2 + std::size_t{RECORD} * conferences));
}

void BM_Rebuild(benchmark::State& state) { rebuildBenchmark(state, false); }
void BM_RebuildHostClock(benchmark::State& state) { rebuildBenchmark(state, true); }

void BM_IoFloor(benchmark::State& state) {
    const int conferences = static_cast<int>(state.range(0));
    const Board& board = boardOf(conferences);
    std::size_t outputBytes = board.outputBytes;
    if (outputBytes == 0) outputBytes = static_cast<std::size_t>(conferences) * 400;
    std::vector<char> buffer(16384, 'x');
    for (auto _ : state) {
        const int in = open((board.dir + "/CNAMES.@@@").c_str(), O_RDONLY);
        while (read(in, buffer.data(), buffer.size()) > 0) {
        }
        close(in);
        const std::string temporary = board.dir + "/FLOOR.TMP";
        const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::size_t done = 0; done < outputBytes; done += buffer.size()) {
            const std::size_t n = std::min(buffer.size(), outputBytes - done);
            if (write(out, buffer.data(), n) != static_cast<ssize_t>(n)) break;
        }
        fsync(out);
        close(out);
        std::rename(temporary.c_str(), (board.dir + "/FLOOR").c_str());
    }
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime() /
                                                (run.time_unit == benchmark::kMillisecond ? 1e3 : 1e9);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_Rebuild)->Arg(1)->Arg(1000)->Arg(65534)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RebuildHostClock)->Arg(65534)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IoFloor)->Arg(65534)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const double hostRun = seconds["BM_RebuildHostClock/65534/iterations:3"];
    // The start-up (display detection, the handlers, the files opened and
    // committed) is what a board of one conference costs; the rest is the
    // rebuild proper.
    const double whole = seconds["BM_Rebuild/65534/iterations:5"];
    const double startUp = seconds["BM_Rebuild/1/iterations:5"];
    const double rebuild = whole - startUp;
    const double floor = seconds["BM_IoFloor/65534/iterations:5"];
    if (rebuild > 0 && floor > 0) {
        std::printf("\nrebuild of 65,534 conferences as run (host clock, with start-up): %.3f s\n", hostRun);
        std::printf("the same on the virtual clock: %.3f s, of which start-up (one conference) %.3f s\n", whole, startUp);
        std::printf("rebuild beyond its start-up: %.3f s\n", rebuild);
        std::printf("I/O floor (16 KiB reads and writes, commit): %.3f s\n", floor);
        std::printf("rebuild / floor: %.2f (target 1.5 or less)\n", rebuild / floor);
        std::printf("arena peak: %u bytes for 1,000 conferences, %u bytes for 65,534\n", arenaPeak[1000], arenaPeak[65534]);
    }
    bool allMet = printResult("rebuild/io-floor", rebuild, "s", floor, 1.5, Bound::AT_MOST);
    allMet &= printResult("rebuild.arena/small-board", arenaPeak[65534], "bytes", arenaPeak[1000], 1.0, Bound::AT_MOST);
    for (const auto& [count, board] : boards) std::filesystem::remove_all(board.dir);
    benchmark::Shutdown();
    return allMet ? 0 : 1;
}
