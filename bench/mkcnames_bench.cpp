// mkcnames as a sysop runs it: a whole process on a board of 65,535
// conferences (highest conference number 65,534) whose every text field is
// full, against two floors measured in the same run. The four commands run in
// turns, ROUNDS times after one warm-up each, and the medians count:
//
//   mkcnames, large board      the figure
//   naive_cnames, same board   a converter in ~90 lines of C with stdio
//                              (bench/naive_cnames.c): the same CNAMES bytes,
//                              written beside the old file, fsync, rename
//   mkcnames, one conference   its start-up and the fixed cost of a run
//   dd floor                   dd reading the data file (cached) in 16 KiB
//                              blocks, then dd writing CNAMES's byte count in
//                              16 KiB blocks with conv=fsync over the last copy
//
// Targets (RESULT lines for bench/run-all): the whole run no slower than the
// naive converter (ratio 1.0 or less), and the run beyond its start-up (large
// board less one conference) within 1.5x the dd floor. The program's status
// is 1 when a target is missed, 2 when a command failed or mkcnames's CNAMES
// differs from the naive converter's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_result.h"

extern char** environ;

namespace {

constexpr int RECORD = 548;
constexpr int CONFERENCES = 65535;
constexpr int ROUNDS = 7;
constexpr double NAIVE_TARGET = 1.0;
constexpr double FLOOR_TARGET = 1.5;

// Every text field of the record, at its offset and width.
constexpr int TEXT_FIELDS[][2] = {{0, 14},    {27, 32},   {59, 32},   {91, 32},   {123, 32},
                                  {156, 29},  {185, 26},  {212, 29},  {241, 26},  {267, 29},
                                  {296, 33},  {329, 29},  {358, 33},  {391, 29},  {420, 33},
                                  {453, 29},  {482, 33},  {515, 33}};

// A record with every text field full (no NUL in it) and numbers of every width.
std::string record(int n) {
    std::string r(RECORD, '\0');
    for (const auto& field : TEXT_FIELDS) {
        for (int i = 0; i < field[1]; ++i) r[field[0] + i] = static_cast<char>('A' + (n + field[0] + i) % 26);
    }
    for (int flag = 14; flag <= 20; ++flag) r[flag] = static_cast<char>(n + flag);
    r[22] = static_cast<char>(n);
    r[23] = static_cast<char>(n >> 8);
    r[24] = static_cast<char>(~n);
    r[25] = static_cast<char>(~n >> 8);
    r[26] = static_cast<char>(n * 7);
    r[155] = static_cast<char>(n * 3);
    r[211] = static_cast<char>(n * 5);
    return r;
}

struct Board {
    std::string dir;
    std::string dat;
};

// QUORVEX.DAT naming C:\CNAMES on line 31 and the highest conference on
// line 108, and the data file CNAMES.@@@ beside it.
Board makeBoard(const char* pattern, int conferences) {
    std::vector<char> name(pattern, pattern + std::char_traits<char>::length(pattern) + 1);
    Board board;
    board.dir = mkdtemp(name.data());
    board.dat = board.dir + "/QUORVEX.DAT";
    std::string dat;
    for (int line = 1; line <= 198; ++line) {
        dat += line == 31 ? "C:\\CNAMES" : line == 108 ? std::to_string(conferences - 1) : "0";
        dat += "\r\n";
    }
    std::ofstream(board.dat, std::ios::binary) << dat;
    std::ofstream data(board.dir + "/CNAMES.@@@", std::ios::binary);
    data.put(static_cast<char>(RECORD & 0xFF)).put(static_cast<char>(RECORD >> 8));
    for (int n = 0; n < conferences; ++n) data << record(n);
    return board;
}

// Runs a program with standard output and error on /dev/null; its wall
// time in seconds, negative when it failed.
double timed(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("DOS_", 0) != 0) env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main() {
    const Board large = makeBoard("/tmp/qvx-mkcnames-XXXXXX", CONFERENCES);
    const Board small = makeBoard("/tmp/qvx-mkcnames-XXXXXX", 1);
    const std::string mkcnames = std::string(QVX_BINARY_DIR) + "/mkcnames";
    const std::string naiveOutput = large.dir + "/NAIVE";
    const std::string floorOutput = large.dir + "/FLOOR";

    const auto runLarge = [&] { return timed({mkcnames, large.dat}, {"DOS_DRIVE_C=" + large.dir}); };
    const auto runSmall = [&] { return timed({mkcnames, small.dat}, {"DOS_DRIVE_C=" + small.dir}); };
    const auto runNaive = [&] {
        return timed({NAIVE_CNAMES_PATH, large.dat, large.dir + "/CNAMES.@@@", naiveOutput});
    };
    struct stat written {};
    const auto runFloor = [&] {
        const double read = timed({"/bin/dd", "if=" + large.dir + "/CNAMES.@@@", "of=/dev/null", "bs=16K"});
        const double write = timed({"/bin/dd", "if=/dev/zero", "of=" + floorOutput, "bs=16K", "iflag=count_bytes",
                                    "count=" + std::to_string(written.st_size), "conv=fsync"});
        return read < 0 || write < 0 ? -1 : read + write;
    };

    // The warm-up: every file cached, an old CNAMES and an old copy of each
    // output to replace, as a sysop's next run finds them.
    bool ok = runLarge() > 0 && runNaive() > 0 && runSmall() > 0;
    ok = ok && stat((large.dir + "/CNAMES").c_str(), &written) == 0 && runFloor() > 0;
    if (ok && readWhole(large.dir + "/CNAMES") != readWhole(naiveOutput)) {
        std::fprintf(stderr, "mkcnames_bench: mkcnames and the naive converter wrote different CNAMES\n");
        ok = false;
    }
    std::vector<double> whole, naive, startUp, floor;
    for (int round = 0; ok && round < ROUNDS; ++round) {
        whole.push_back(runLarge());
        naive.push_back(runNaive());
        startUp.push_back(runSmall());
        floor.push_back(runFloor());
        ok = whole.back() > 0 && naive.back() > 0 && startUp.back() > 0 && floor.back() > 0;
    }
    std::system(("rm -rf '" + large.dir + "' '" + small.dir + "'").c_str());
    if (!ok) {
        std::fprintf(stderr, "mkcnames_bench: a run failed\n");
        return 2;
    }

    const double wholeRun = median(whole);
    const double naiveRun = median(naive);
    const double startUpRun = median(startUp);
    const double floorRun = median(floor);
    const double beyond = wholeRun - startUpRun;
    std::printf("board: %d conferences, every text field full; CNAMES %lld bytes; medians of %d runs in turns\n",
                CONFERENCES, static_cast<long long>(written.st_size), ROUNDS);
    std::printf("mkcnames, whole run:            %.4f s\n", wholeRun);
    std::printf("naive converter, whole run:     %.4f s\n", naiveRun);
    std::printf("mkcnames, one conference:       %.4f s\n", startUpRun);
    std::printf("mkcnames beyond its start-up:   %.4f s\n", beyond);
    std::printf("dd floor (read, write, fsync):  %.4f s\n", floorRun);
    bool allMet = printResult("mkcnames/naive", wholeRun, "s", naiveRun, NAIVE_TARGET, Bound::AT_MOST);
    allMet &= printResult("mkcnames.beyond-start-up/dd", beyond, "s", floorRun, FLOOR_TARGET, Bound::AT_MOST);
    return allMet ? 0 : 1;
}
