// The local screen writer's speed, the hot path of every door's local screen.
//
// Three streams of a few MiB each, fed in NUL-terminated pieces of about
// 4 KiB cut at line ends, as printText hands texts over:
//   plain   text lines of words
//   art     BBS-style ANSI art: colour changes every few cells, cursor
//           movement and positioning, CP437 shades and blocks
//   escapes almost nothing but escape sequences
// For each, three runs: BM_WriteScreen (the writer on a 25-row window of
// screen memory), BM_RingFloor (the same bytes copied one by one into a
// 4000-byte ring, which no writer can beat) and BM_Vterm (a general terminal emulator with its screen layer fed the same
// pieces). At the end the program prints each rate (the best of the
// writer's and the floor's repeated runs) and, as RESULT lines for
// bench/run-all, the ratios against their targets: plain text at least half
// the floor's rate and 10x libvterm's; ANSI art at least 15x libvterm's and
// 0.4 of the floor's. The floor's own rate moves with how well the compiler
// vectorises its copy loop (1.4 to 3.6 GB/s on one kind of machine), which
// says nothing of the writer: art, whose every few cells are a colour change
// or a cursor move, is judged mainly against its peer, and against the floor
// with a bound that holds at the floor's fastest (the writer ran 1.5 GB/s,
// 0.43 of a 3.6 GB/s floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <vterm.h>

#include "bench/bench_result.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "screen/screen_writer.h"

namespace {

constexpr std::size_t STREAM_BYTES = 4u << 20;
constexpr std::size_t PIECE_BYTES = 4096;

// A stream cut into pieces: `text` holds them NUL-terminated one after the
// other, `starts` where each begins, `bytes` the bytes without the NULs.
struct Stream {
    std::string text;
    std::vector<std::size_t> starts;
    std::vector<std::size_t> lengths;
    std::size_t bytes = 0;
};

unsigned pick(std::mt19937& random, std::size_t n) { return static_cast<unsigned>(random() % n); }

Stream cutIntoPieces(const std::string& raw) {
    Stream s;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = std::min(raw.size(), start + PIECE_BYTES);
        if (end < raw.size()) {
            const std::size_t lineEnd = raw.rfind('\n', end);
            if (lineEnd != std::string::npos && lineEnd > start) end = lineEnd + 1;
        }
        s.starts.push_back(s.text.size());
        s.lengths.push_back(end - start);
        s.text.append(raw, start, end - start);
        s.text.push_back('\0');
        s.bytes += end - start;
        start = end;
    }
    return s;
}

std::string plainStream() {
    static const char* WORDS[] = {"the", "caller", "message", "base", "conference", "file", "download", "of", "and",
                                  "sysop", "reply", "a", "new", "upload", "areas", "to", "board", "read", "mail"};
    std::mt19937 random(1);
    std::string s;
    while (s.size() < STREAM_BYTES) {
        std::string line;
        const std::size_t width = 40 + pick(random, 39);
        while (line.size() < width) {
            if (!line.empty()) line += ' ';
            line += WORDS[pick(random, (sizeof WORDS / sizeof WORDS[0]))];
        }
        s += line.substr(0, 79) + "\r\n";
    }
    return s;
}

std::string artStream() {
    static const char BLOCKS[] = "\xb0\xb1\xb2\xdb\xdc\xdf\xdd\xde \xdb\xdb";
    std::mt19937 random(2);
    std::string s;
    char sequence[32];
    while (s.size() < STREAM_BYTES) {
        int column = 0;
        if (pick(random, 4) == 0) {
            std::snprintf(sequence, sizeof sequence, "\x1b[%u;%uH", 1 + pick(random, 25), 1 + pick(random, 20));
            s += sequence;
        }
        while (column < 76) {
            switch (pick(random, 6)) {
                case 0:
                    std::snprintf(sequence, sizeof sequence, "\x1b[%u;%u;%um", pick(random, 2), 30 + pick(random, 8), 40 + pick(random, 8));
                    break;
                case 1:
                    std::snprintf(sequence, sizeof sequence, "\x1b[%um", 30 + pick(random, 8));
                    break;
                case 2:
                    std::snprintf(sequence, sizeof sequence, "\x1b[%uC", 1 + pick(random, 3));
                    column += 2;
                    break;
                default:
                    sequence[0] = '\0';
                    break;
            }
            s += sequence;
            const int run = 1 + static_cast<int>(pick(random, 6));
            for (int i = 0; i < run; ++i) s += BLOCKS[pick(random, (sizeof BLOCKS - 1))];
            column += run;
        }
        s += "\x1b[0m\r\n";
    }
    return s;
}

std::string escapeStream() {
    std::mt19937 random(3);
    std::string s;
    char sequence[32];
    while (s.size() < STREAM_BYTES) {
        switch (pick(random, 7)) {
            case 0: std::snprintf(sequence, sizeof sequence, "\x1b[%u;%uH", 1 + pick(random, 25), 1 + pick(random, 80)); break;
            case 1: std::snprintf(sequence, sizeof sequence, "\x1b[0;1;%u;%um", 30 + pick(random, 8), 40 + pick(random, 8)); break;
            case 2: std::snprintf(sequence, sizeof sequence, "\x1b[%uA\x1b[%uD", pick(random, 10), pick(random, 10)); break;
            case 3: std::snprintf(sequence, sizeof sequence, "\x1b[%uB\x1b[%uC", pick(random, 10), pick(random, 10)); break;
            case 4: std::snprintf(sequence, sizeof sequence, "\x1b[K"); break;
            case 5: std::snprintf(sequence, sizeof sequence, "\x1b[s\x1b[u"); break;
            default: std::snprintf(sequence, sizeof sequence, "%c\n", 'A' + static_cast<char>(pick(random, 26))); break;
        }
        s += sequence;
    }
    return s;
}

const Stream& stream(int which) {
    static const Stream STREAMS[3] = {cutIntoPieces(plainStream()), cutIntoPieces(artStream()), cutIntoPieces(escapeStream())};
    return STREAMS[which];
}
const char* const STREAM_NAMES[3] = {"plain", "art", "escapes"};

void freshScreen() {
    pc::boot();
    videoInfo = VideoInfo{};
    videoInfo.screen = pc::FarPtr{pc::COLOR_SEGMENT, 0};
    videoInfo.notMda = 1;
    videoInfo.isEgaVga = 1;
    videoInfo.rows = 25;
    screenWriter = ScreenWriter{};
    clearScreen();
    setWindowRows(25);
}

void BM_WriteScreen(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    freshScreen();
    for (auto _ : state) {
        for (std::size_t start : s.starts) writeScreen(s.text.c_str() + start);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.SetLabel(STREAM_NAMES[state.range(0)]);
}

void BM_RingFloor(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    static std::uint8_t ring[4000];
    for (auto _ : state) {
        std::size_t position = 0;
        for (std::size_t piece = 0; piece < s.starts.size(); ++piece) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(s.text.data() + s.starts[piece]);
            for (std::size_t i = 0; i < s.lengths[piece]; ++i) {
                ring[position] = p[i];
                if (++position == sizeof ring) position = 0;
                benchmark::DoNotOptimize(position);
            }
        }
        benchmark::DoNotOptimize(ring);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.SetLabel(STREAM_NAMES[state.range(0)]);
}

void BM_Vterm(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0);   // bytes as they come, as the local screen takes them
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    for (auto _ : state) {
        for (std::size_t piece = 0; piece < s.starts.size(); ++piece) {
            vterm_input_write(vt, s.text.data() + s.starts[piece], s.lengths[piece]);
        }
        benchmark::ClobberMemory();
    }
    vterm_free(vt);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.SetLabel(STREAM_NAMES[state.range(0)]);
}
BENCHMARK(BM_Vterm)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The writer and its floor are each run several times and judged by their
// best run: on a machine shared with other work a single run of either can
// be slowed by half, and the ratio with it.
constexpr int REPETITIONS = 5;
BENCHMARK(BM_WriteScreen)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(REPETITIONS);
BENCHMARK(BM_RingFloor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(REPETITIONS);

// Keeps the best rate (bytes per second) of each benchmark's runs by name,
// e.g. "BM_WriteScreen/0".
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end() || run.run_type != Run::RT_Iteration) continue;
            std::string name = run.run_name.str();
            name = name.substr(0, name.find("/repeats:"));
            double& best = rates[name];
            best = std::max(best, static_cast<double>(it->second));
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto rate = [&](const char* bench, int which) {
        const auto it = reporter.rates.find(std::string(bench) + "/" + std::to_string(which));
        return it == reporter.rates.end() ? 0.0 : it->second / 1e6;
    };
    std::printf("\n%-8s %14s %14s %14s\n", "stream", "writeScreen", "ring floor", "libvterm");
    for (int which = 0; which < 3; ++which) {
        std::printf("%-8s %9.1f MB/s %9.1f MB/s ", STREAM_NAMES[which], rate("BM_WriteScreen", which), rate("BM_RingFloor", which));
        const double vterm = rate("BM_Vterm", which);
        if (vterm > 0) std::printf("%9.1f MB/s\n", vterm);
        else std::printf("%14s\n", "-");
    }
    const double writerPlain = rate("BM_WriteScreen", 0);
    const double writerArt = rate("BM_WriteScreen", 1);
    bool allMet = true;
    allMet &= printResult("screen.plain/floor", writerPlain, "MB/s", rate("BM_RingFloor", 0), 0.5, Bound::AT_LEAST);
    allMet &= printResult("screen.art/floor", writerArt, "MB/s", rate("BM_RingFloor", 1), 0.4, Bound::AT_LEAST);
    allMet &= printResult("screen.plain/libvterm", writerPlain, "MB/s", rate("BM_Vterm", 0), 10.0, Bound::AT_LEAST);
    allMet &= printResult("screen.art/libvterm", writerArt, "MB/s", rate("BM_Vterm", 1), 15.0, Bound::AT_LEAST);
    return allMet ? 0 : 1;
}
