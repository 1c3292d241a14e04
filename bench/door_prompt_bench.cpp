// qvxdemo as a board starts it for a connection: the caller's TCP connection
// accepted by the board and inherited by the door (DOS_COM1=fd:3), the door
// run in a copy of the sample board's node folder and taking its port speed
// from QUORVEX.SYS.
//
// Start-up: from the fork to the caller's first byte, the median of several
// starts. Target: 60 ms or less.
//
// The echo at the prompt: with QUORVEX.SYS giving 2,400, 38,400 and 115,200
// bps, the caller waits for the question, then types a letter and waits for
// its echo, then a backspace and waits for its rub-out, with small random
// gaps, in two sessions at each speed (the quieter counts). The letters'
// round trips are set against a plain socket echo in a few lines (the floor,
// measured in the same run) and the character time at the file's speed: a
// single character sits in the 16550A's receive FIFO, whose trigger is 8,
// until the FIFO's time-out of four character times, as on the real chip.
// Targets: the median within four character times and 0.5 ms of the floor's
// median; the 99th percentile below 5 ms, or at a speed whose four character
// times alone exceed 4 ms (2,400 bps: 16.7 ms), below those and 1 ms.
//
// The program's status is 1 when a target is missed, 2 when the door could
// not be run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_result.h"
#include "tests/support/loopback.h"

namespace {

constexpr int STARTS = 9;
constexpr double START_UP_BUDGET_MS = 60;
constexpr int KEYSTROKES = 200;          // letters timed at each speed, each followed by a backspace
constexpr int MAX_GAP_MICROS = 2000;
constexpr int ROUNDS = 2;                // sessions at each speed
constexpr double FLOOR_MARGIN_MS = 0.5;
constexpr double P99_BUDGET_MS = 5;
constexpr int TIMEOUT_CHARACTERS = 4;
const std::string PROMPT = "What is your favourite colour? ";
const std::string RUB_OUT = "\b \x1b[1D";   // the editor's answer to a backspace with ANSI

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Speed {
    const char* field;   // bytes 13-17 and 18-22 of QUORVEX.SYS
    long bps;
};
// 115,200 is written cut to the field's five characters, as the host writes it.
constexpr Speed SPEEDS[] = {{"2400 ", 2400}, {"38400", 38400}, {"11520", 115200}};

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void removeBoard(const std::string& board) { std::system(("rm -rf '" + board + "'").c_str()); }

// A copy of the sample board; QUORVEX.SYS gets the port and connect speed.
std::string copyBoard(const char* speedField) {
    char pattern[] = "/tmp/qvx-prompt-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "";
    const std::string board = pattern;
    const std::string copy = std::string("cp -R '") + QVX_SOURCE_DIR + "/examples/host/.' '" + board + "'";
    const std::string sys = board + "/qvx/main/quorvex.sys";
    std::string record = std::system(copy.c_str()) == 0 ? readWhole(sys) : "";
    if (record.size() < 23) {
        removeBoard(board);
        return "";
    }
    record.replace(13, 5, speedField);
    record.replace(18, 5, speedField);
    std::ofstream(sys, std::ios::binary | std::ios::trunc) << record;
    return board;
}

// A connection on the loopback: the caller's end and the board's accepted end.
bool connectPair(int& caller, int& accepted) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = testsupport::loopbackAddress(0);
    socklen_t len = sizeof a;
    if (bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(server, 1) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(server);
        return false;
    }
    caller = testsupport::connectLoopback(ntohs(a.sin_port), 4, true);
    accepted = caller < 0 ? -1 : accept4(server, nullptr, nullptr, 0);
    close(server);
    return caller >= 0 && accepted >= 0;
}

// The door in its node folder with the connection as descriptor 3.
pid_t startDoor(const std::string& board, int accepted) {
    const std::string node = board + "/qvx/main";
    const std::string door = std::string(QVX_BINARY_DIR) + "/qvxdemo";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(node.c_str()) != 0) _exit(126);
        if (dup2(accepted, 3) != 3) _exit(126);
        setenv("DOS_DRIVE_C", board.c_str(), 1);
        setenv("DOS_CONSOLE", "none", 1);
        setenv("DOS_COM1", "fd:3", 1);
        execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Reads until `text` has arrived (what came before it is dropped) or the time is up.
bool readUntil(int fd, const std::string& text, std::string& seen, int timeoutMs = 10000) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        const std::size_t at = seen.find(text);
        if (at != std::string::npos) {
            seen.erase(0, at + text.size());
            return true;
        }
        const double left = timeoutMs - millisSince(start);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
}

struct Figures {
    double median = 0, p99 = 0, worst = 0;   // milliseconds
};

Figures figuresOf(std::vector<double> trips) {
    std::sort(trips.begin(), trips.end());
    return {trips[trips.size() / 2], trips[trips.size() * 99 / 100], trips.back()};
}

// The floor: a plain socket echo, its round trips as the caller times them.
bool measureFloor(Figures& floor) {
    int caller = -1, accepted = -1;
    if (!connectPair(caller, accepted)) return false;
    const int on = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread echo([accepted] {
        char b;
        while (read(accepted, &b, 1) == 1 && write(accepted, &b, 1) == 1) {
        }
    });
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gap(0, MAX_GAP_MICROS);
    std::vector<double> trips;
    bool ok = true;
    for (int i = 0; i < KEYSTROKES && ok; ++i) {
        const char byte = static_cast<char>('a' + i % 26);
        const Clock::time_point start = Clock::now();
        char back = 0;
        ok = write(caller, &byte, 1) == 1 && read(caller, &back, 1) == 1 && back == byte;
        trips.push_back(millisSince(start));
        usleep(static_cast<useconds_t>(gap(random)));
    }
    shutdown(accepted, SHUT_RDWR);
    close(caller);
    echo.join();
    close(accepted);
    if (ok) floor = figuresOf(trips);
    return ok;
}

// Fork to the caller's first byte, in milliseconds; the door is then
// stopped (its board copy goes). Negative when the door sent nothing.
double startUpOnce() {
    const std::string board = copyBoard(SPEEDS[1].field);
    int caller = -1, accepted = -1;
    if (board.empty() || !connectPair(caller, accepted)) return -1;
    const Clock::time_point start = Clock::now();
    const pid_t pid = startDoor(board, accepted);
    close(accepted);
    double firstByte = -1;
    pollfd p{caller, POLLIN, 0};
    if (pid > 0 && poll(&p, 1, 10000) == 1) firstByte = millisSince(start);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(caller);
    removeBoard(board);
    return firstByte;
}

// The letters' round trips at the prompt of a door whose QUORVEX.SYS gives this speed.
bool measurePrompt(const Speed& speed, Figures& figures) {
    const std::string board = copyBoard(speed.field);
    int caller = -1, accepted = -1;
    if (board.empty() || !connectPair(caller, accepted)) return false;
    const pid_t pid = startDoor(board, accepted);
    close(accepted);
    std::string seen;
    bool ok = pid > 0 && readUntil(caller, PROMPT, seen);
    // The field's frame and the colour follow the question; then it waits.
    usleep(200000);
    pollfd p{caller, POLLIN, 0};
    while (ok && poll(&p, 1, 0) == 1) {
        char buffer[4096];
        ok = read(caller, buffer, sizeof buffer) > 0;
    }
    seen.clear();
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gap(0, MAX_GAP_MICROS);
    std::vector<double> trips;
    for (int i = 0; i < KEYSTROKES && ok; ++i) {
        const char letter = static_cast<char>('a' + i % 26);
        const Clock::time_point start = Clock::now();
        ok = write(caller, &letter, 1) == 1 && readUntil(caller, std::string(1, letter), seen);
        trips.push_back(millisSince(start));
        usleep(static_cast<useconds_t>(gap(random)));
        ok = ok && write(caller, "\b", 1) == 1 && readUntil(caller, RUB_OUT, seen);
        usleep(static_cast<useconds_t>(gap(random)));
    }
    ok = ok && write(caller, "Green\r", 6) == 6;
    // The door takes the answer, writes it into the caller log and ends.
    int status = 0;
    const Clock::time_point answered = Clock::now();
    while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
        if (!ok || millisSince(answered) > 10000) {
            ok = false;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(1000);
    }
    close(caller);
    removeBoard(board);
    if (!ok) return false;
    figures = figuresOf(trips);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    bool allMet = true;

    std::vector<double> starts;
    for (int i = 0; i < STARTS; ++i) {
        const double ms = startUpOnce();
        if (ms < 0) {
            std::fprintf(stderr, "door_prompt_bench: the door sent nothing\n");
            return 2;
        }
        starts.push_back(ms);
    }
    std::sort(starts.begin(), starts.end());
    std::printf("qvxdemo started on an inherited connection, fork to the caller's first byte: median %.1f ms "
                "(from %.1f to %.1f ms over %d starts)\n",
                starts[starts.size() / 2], starts.front(), starts.back(), STARTS);
    allMet &= printResult("door.start-up", starts[starts.size() / 2], "ms", 0, START_UP_BUDGET_MS, Bound::AT_MOST);

    Figures floor;
    if (!measureFloor(floor)) {
        std::fprintf(stderr, "door_prompt_bench: the floor could not be measured\n");
        return 2;
    }
    std::printf("%d letters at the prompt each, gaps of 0-%d us\n", KEYSTROKES, MAX_GAP_MICROS);
    std::printf("%-26s median %7.3f ms   99th %7.3f ms   worst %7.3f ms\n", "floor (socket echo)", floor.median,
                floor.p99, floor.worst);
    for (const Speed& speed : SPEEDS) {
        // The machine is shared: a busy processor wakes a sleeper milliseconds
        // late now and then, and the door wakes twice an echo (the key, the
        // FIFO's time-out). The quieter of two sessions counts.
        Figures echo;
        for (int round = 0; round < ROUNDS; ++round) {
            Figures session;
            if (!measurePrompt(speed, session)) {
                std::fprintf(stderr, "door_prompt_bench: qvxdemo at %ld bps failed\n", speed.bps);
                return 2;
            }
            if (round == 0 || session.p99 < echo.p99) echo = session;
        }
        // Ten bits a character: start, eight data bits, stop.
        const double character = 10.0 * 1000 / static_cast<double>(speed.bps);
        const double timeout = TIMEOUT_CHARACTERS * character;
        std::printf("qvxdemo prompt at %6ld bps median %7.3f ms   99th %7.3f ms   worst %7.3f ms   "
                    "(character time %.3f ms, four of them %.3f ms)\n",
                    speed.bps, echo.median, echo.p99, echo.worst, character, timeout);
        // The median beyond the floor, against four character times and the
        // margin; figures as distances, since the budget is absolute.
        const std::string name = "echo.prompt." + std::to_string(speed.bps);
        allMet &= printResult((name + ".median-floor").c_str(), std::max(echo.median - floor.median, 1e-6), "ms", 0,
                              timeout + FLOOR_MARGIN_MS, Bound::AT_MOST);
        allMet &= printResult((name + ".p99").c_str(), echo.p99, "ms", 0, std::max(P99_BUDGET_MS, timeout + 1),
                              Bound::AT_MOST);
    }
    return allMet ? 0 : 1;
}
