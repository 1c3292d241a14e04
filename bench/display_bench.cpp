// Text file display throughput: 1 MiB of text with macros and colour codes
// through displayTextFile to a loopback TCP caller with paging off, beside
// raw sendBlock of the very bytes the caller received, in the same run. Each
// run is timed from its start to the caller's last byte, as the caller meets
// it; waitOutputDrained, which the door calls after the display, is timed
// against that byte too.
//
// Targets (RESULT lines for bench/run-all): the display reaches at least half
// the raw sendBlock rate, and costs at most twice sendBlock's CPU per MiB;
// waitOutputDrained returns within 1 ms of the caller's last byte (the
// median over every run of both ways).
// The program's status is 1 when one is missed or the caller got other bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_result.h"
#include "comm/comm_session.h"
#include "door/program_reset.h"
#include "host/qvx_config.h"
#include "host/text_file.h"
#include "host/users_sys.h"
#include "platform/serial_board.h"
#include "platform/settings.h"
#include "platform/uart.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tests/support/door_setup.h"
#include "tests/support/loopback.h"
#include "util/program_state.h"

namespace {

constexpr std::size_t TEXT_BYTES = 1u << 20;
constexpr std::size_t PIECE = 1024;
constexpr int ROUNDS = 5;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The caller: keeps what arrives until the line closes (bounded by the
// connection's end, which shutdownSerialHardware brings), and when the last
// of it came.
void receiveAll(int port, std::string& received, double& lastByteAt) {
    const int fd = testsupport::connectLoopback(port);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        lastByteAt = wallSeconds();
        received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(fd);
}

std::string bulletin() {
    static const char* const LINES[] = {
        "@X1FWelcome back, @FIRST@!@X07 Your security level is @SECURITY@ on this node.",
        "@X0EThe board runs a door for @USER@ today; read the bulletins below.@X07",
        "Plain text lines carry no macros at all and make up much of a bulletin file.",
        "@X00@X4F Notice @XFF Files uploaded this week are listed in @X0Bthe new files area.",
    };
    std::string text;
    for (std::size_t i = 0; text.size() < TEXT_BYTES; ++i) {
        text += LINES[i % 4];
        text += "\r\n";
    }
    text.resize(TEXT_BYTES - 2);
    return text + "\r\n";
}

struct Run {
    double seconds = 0;       // start to the caller's last byte
    double drainLag = 0;      // waitOutputDrained's return less that byte's arrival
    double cpu = 0;
    std::size_t bytes = 0;
};

// Boots a door with a caller on COM1 behind a TCP listener and runs `body`
// while the caller reads. What the caller got comes back in `received`.
template <typename Body>
Run runDoor(const std::string& folder, std::string& received, Body body) {
    const int port = testsupport::freeLoopbackPort();
    pc::clearSettingOverrides();
    pc::overrideSetting("CONSOLE", "none");
    pc::overrideSetting("DRIVE_C", folder.c_str());
    pc::overrideSetting("COM1", ("listen:127.0.0.1:" + std::to_string(port)).c_str());
    resetProgramState();
    pc::installSerialHardware();
    testsupport::useVgaTextScreen(pc::FarPtr{0xB800, 0});
    testsupport::configureCom1(115200);
    doorState.displayOn = 1;
    doorState.graphicsMode = 1;
    doorState.ansiControl = 1;
    doorState.allowAbort = 1;
    setPaging(PAGING_OFF);
    testsupport::useSampleCaller();
    double lastByteAt = 0;
    std::thread caller([&] { receiveAll(port, received, lastByteAt); });
    openComm(0);
    Run run;
    const double start = wallSeconds();
    const double cpuStart = threadCpuSeconds();
    body();
    waitOutputDrained(0x7FFF);
    const double drainedAt = wallSeconds();
    run.cpu = threadCpuSeconds() - cpuStart;
    pc::shutdownSerialHardware();
    caller.join();
    run.seconds = lastByteAt - start;
    run.drainLag = drainedAt - lastByteAt;
    run.bytes = received.size();
    return run;
}

void report(const char* name, const Run& run) {
    const double mib = static_cast<double>(run.bytes) / (1 << 20);
    std::printf("%-34s %8.2f MiB in %6.3f s: %8.1f MiB/s, CPU %6.1f ms per MiB\n", name, mib, run.seconds,
                mib / run.seconds, 1000.0 * run.cpu / mib);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/qvxbench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string folder = pattern;
    const std::string path = folder + "/BULLETIN.TXT";
    const std::string text = bulletin();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    } else {
        return 1;
    }

    // The machine is shared: each way runs a few times, alternating. The
    // fastest run of each counts for the rate and the run that took the
    // least CPU for the CPU: both ways are paced by the line, so their runs
    // tie on time and the fastest one says nothing about the CPU.
    std::string shown;
    std::string again;
    int result = 0;
    Run display, raw, displayCpu, rawCpu;
    std::vector<double> drainLags;
    for (int round = 0; round < ROUNDS; ++round) {
        shown.clear();
        const Run d = runDoor(folder, shown, [&] { result = displayTextFile("C:\\BULLETIN.TXT", VARIANT_ALL); });
        again.clear();
        const Run r = runDoor(folder, again, [&] {
            for (std::size_t at = 0; at < shown.size(); at += PIECE) {
                const std::size_t n = shown.size() - at < PIECE ? shown.size() - at : PIECE;
                sendBlock(shown.data() + at, static_cast<std::uint16_t>(n));
            }
        });
        drainLags.push_back(std::abs(d.drainLag));
        drainLags.push_back(std::abs(r.drainLag));
        if (round == 0 || d.seconds < display.seconds) display = d;
        if (round == 0 || r.seconds < raw.seconds) raw = r;
        if (round == 0 || d.cpu / d.bytes < displayCpu.cpu / displayCpu.bytes) displayCpu = d;
        if (round == 0 || r.cpu / r.bytes < rawCpu.cpu / rawCpu.bytes) rawCpu = r;
    }
    std::remove(path.c_str());
    rmdir(folder.c_str());

    std::printf("text file: %zu bytes with macros and colour codes; the caller got %zu bytes (result %d)\n",
                text.size(), shown.size(), result);
    report("displayTextFile, paging off", display);
    report("sendBlock of the same bytes", raw);
    report("displayTextFile, least CPU", displayCpu);
    report("sendBlock, least CPU", rawCpu);
    const double ratio = (static_cast<double>(raw.bytes) / raw.seconds) / (static_cast<double>(display.bytes) / display.seconds);
    std::printf("raw rate / display rate: %.2f (budget: at most 2.00)%s\n", ratio, ratio <= 2.0 ? "" : "  OVER BUDGET");
    const auto cpuPerMiB = [](const Run& run) { return 1000.0 * run.cpu / (run.bytes / double(1 << 20)); };
    std::printf("display CPU beyond sendBlock: %.1f ms per MiB\n", cpuPerMiB(displayCpu) - cpuPerMiB(rawCpu));
    std::sort(drainLags.begin(), drainLags.end());
    const double drainLagMedian = (drainLags[drainLags.size() / 2 - 1] + drainLags[drainLags.size() / 2]) / 2;
    std::printf("waitOutputDrained apart from the caller's last byte: median %.3f ms, from %.3f to %.3f ms\n",
                drainLagMedian * 1000, drainLags.front() * 1000, drainLags.back() * 1000);
    const double displayRate = static_cast<double>(display.bytes) / display.seconds / (1 << 20);
    const double rawRate = static_cast<double>(raw.bytes) / raw.seconds / (1 << 20);
    bool allMet = printResult("display.text/sendBlock", displayRate, "MiB/s", rawRate, 0.5, Bound::AT_LEAST);
    allMet &= printResult("display.cpu/sendBlock", cpuPerMiB(displayCpu), "ms/MiB", cpuPerMiB(rawCpu), 2.0, Bound::AT_MOST);
    // Before or after: the drain may return while the caller's read of the
    // last byte is still under way. A lag below the figure's resolution (1 us)
    // counts as 1 us.
    allMet &= printResult("display.drain-from-last-byte", std::max(drainLagMedian * 1000, 0.001), "ms", 0, 1.0,
                          Bound::AT_MOST);
    return allMet && again == shown && result == 0 ? 0 : 1;
}
