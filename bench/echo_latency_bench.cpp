// A caller's keystroke and its echo: a TCP caller sends one byte, waits for
// it to come back, 1,000 times with small random gaps, against `qvxecho
// --raw` on listen: and on telnet-listen:, beside the round trip of a plain
// socket echo in a few lines (the floor). Also the door's CPU while it waits
// for a key, and the character rate of throttled lines on the host clock.
//
// Budget: median within 1 ms of the floor, 99th percentile below 5 ms; idle
// below 1% of a core; a throttled line within a few per cent of its rate.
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
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int ROUND_TRIPS = 1000;
constexpr int MAX_GAP_MICROS = 2000;
constexpr double IDLE_SECONDS = 5.0;
const std::string GREETING = "qvxecho: what you type comes back. A line \"bye\" hangs up.\r\n";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int listenLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

int freePort() {
    int port = 0;
    const int fd = listenLoopback(port);
    if (fd >= 0) close(fd);
    return port;
}

int connectTo(int port) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        close(fd);
        usleep(10000);
    }
    return -1;
}

// The caller's end: payload bytes with telnet commands taken out.
struct Caller {
    int fd = -1;
    bool telnet = false;
    int iacState = 0;   // 0 data, 1 after IAC, 2 the option byte of a negotiation
    std::string pending;

    // Reads until `n` payload bytes are there or the time is up.
    bool take(std::size_t n, std::string& out, int timeoutMs = 10000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pending.size() < n) {
            if (Clock::now() > deadline) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[65536];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) return false;
            for (ssize_t i = 0; i < got; ++i) feed(buffer[i]);
        }
        out = pending.substr(0, n);
        pending.erase(0, n);
        return true;
    }
    void feed(std::uint8_t b) {
        if (!telnet) {
            pending.push_back(static_cast<char>(b));
        } else if (iacState == 0) {
            if (b == 0xFF) iacState = 1;
            else pending.push_back(static_cast<char>(b));
        } else if (iacState == 1) {
            if (b == 0xFF) pending.push_back(static_cast<char>(b));
            iacState = (b >= 251 && b <= 254) ? 2 : 0;
        } else {
            iacState = 0;
        }
    }
};

struct Figures {
    double median = 0, p99 = 0, worst = 0;   // milliseconds
};

// One byte out, its echo back, ROUND_TRIPS times with random gaps.
bool measure(Caller& caller, Figures& figures) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gap(0, MAX_GAP_MICROS);
    std::vector<double> trips;
    trips.reserve(ROUND_TRIPS);
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        const char byte = static_cast<char>('a' + i % 26);
        const auto start = Clock::now();
        if (write(caller.fd, &byte, 1) != 1) return false;
        std::string echo;
        if (!caller.take(1, echo) || echo[0] != byte) return false;
        trips.push_back(1000.0 * secondsSince(start));
        usleep(static_cast<useconds_t>(gap(random)));
    }
    std::sort(trips.begin(), trips.end());
    figures.median = trips[trips.size() / 2];
    figures.p99 = trips[trips.size() * 99 / 100];
    figures.worst = trips.back();
    return true;
}

// The floor: a socket echo written in a few lines.
bool measureFloor(Figures& figures) {
    int port = 0;
    const int server = listenLoopback(port);
    if (server < 0) return false;
    std::thread echo([server] {
        const int fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char b;
        while (read(fd, &b, 1) == 1 && write(fd, &b, 1) == 1) {
        }
        close(fd);
    });
    Caller caller;
    caller.fd = connectTo(port);
    const bool ok = caller.fd >= 0 && measure(caller, figures);
    close(caller.fd);
    echo.join();
    close(server);
    return ok;
}

// qvxecho in a child process with COM1 on `line`.
struct Door {
    pid_t pid = -1;
    bool start(const std::string& line, const std::vector<std::string>& args) {
        std::vector<std::string> strings{QVXECHO_PATH};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<std::string> env{"DOS_COM1=" + line, "DOS_CONSOLE=none"};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "DOS_", 4) != 0) env.emplace_back(*e);
        }
        std::vector<char*> argv, envp;
        for (auto& s : strings) argv.push_back(s.data());
        for (auto& s : env) envp.push_back(s.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return pid > 0;
    }
    // User and system CPU seconds so far, from /proc.
    double cpuSeconds() const {
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (f == nullptr) return 0;
        char text[1024] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = '\0';
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        const char* p = std::strrchr(text, ')');
        unsigned long utime = 0, stime = 0;
        constexpr const char* TIMES = "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu";
        if (p == nullptr || std::sscanf(p + 2, TIMES, &utime, &stime) != 2) return 0;
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    ~Door() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A caller on a fresh door, past the greeting.
bool callDoor(Door& door, Caller& caller, const std::string& scheme, const std::string& options,
              const std::vector<std::string>& args) {
    const int port = freePort();
    if (!door.start(scheme + "127.0.0.1:" + std::to_string(port) + options, args)) return false;
    caller.telnet = scheme == "telnet-listen:";
    caller.fd = connectTo(port);
    std::string greeting;
    return caller.fd >= 0 && caller.take(GREETING.size(), greeting) && greeting == GREETING;
}

void printFigures(const char* name, const Figures& f) {
    std::printf("%-34s median %6.3f ms   99th %6.3f ms   worst %7.3f ms\n", name, f.median, f.p99, f.worst);
}

// Characters a second through a throttled echo: both directions at the line's rate.
double throttledRate(long bps, std::size_t bytes) {
    Door door;
    Caller caller;
    if (!callDoor(door, caller, "listen:", ",throttle", {"--raw", "--bps", std::to_string(bps)})) return 0;
    std::string text(bytes, 'x');
    for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>('a' + i % 26);
    const auto start = Clock::now();
    std::thread sender([&] {
        for (std::size_t off = 0; off < bytes;) {
            const ssize_t n = write(caller.fd, text.data() + off, bytes - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
    });
    std::string echo;
    const bool ok = caller.take(bytes, echo, 120000);
    const double seconds = secondsSince(start);
    sender.join();
    close(caller.fd);
    if (!ok || echo != text) {
        std::printf("throttled %ld bps: the echo lost bytes (%zu of %zu)\n", bps, echo.size(), bytes);
        return 0;
    }
    return static_cast<double>(bytes) / seconds;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    Figures floor;
    if (!measureFloor(floor)) {
        std::fprintf(stderr, "echo_latency_bench: the floor could not be measured\n");
        return 1;
    }
    std::printf("%d round trips of one byte, gaps of 0-%d us\n", ROUND_TRIPS, MAX_GAP_MICROS);
    printFigures("floor (socket echo)", floor);

    for (const char* scheme : {"listen:", "telnet-listen:"}) {
        Door door;
        Caller caller;
        Figures line;
        if (!callDoor(door, caller, scheme, "", {"--raw"}) || !measure(caller, line)) {
            std::fprintf(stderr, "echo_latency_bench: qvxecho on %s failed\n", scheme);
            return 1;
        }
        const std::string name = std::string("qvxecho --raw on ") + scheme;
        printFigures(name.c_str(), line);
        std::printf("%-34s median %+6.3f ms over the floor (budget: within 1 ms); 99th %s 5 ms\n", "",
                    line.median - floor.median, line.p99 < 5.0 ? "below" : "NOT below");
        if (std::strcmp(scheme, "listen:") == 0) {
            // The same door waiting for the next key.
            const double before = door.cpuSeconds();
            const auto start = Clock::now();
            usleep(static_cast<useconds_t>(IDLE_SECONDS * 1e6));
            const double cpu = door.cpuSeconds() - before;
            std::printf("idle, waiting %.0f s for a key: %.3f s CPU, %.2f%% of one core (budget: below 1%%)\n",
                        IDLE_SECONDS, cpu, 100.0 * cpu / secondsSince(start));
        }
        close(caller.fd);
    }

    struct Throttle {
        long bps;
        std::size_t bytes;
    };
    for (const Throttle t : {Throttle{115200, 20000}, Throttle{9600, 2000}}) {
        const double rate = throttledRate(t.bps, t.bytes);
        const double target = t.bps / 10.0;
        std::printf("throttled echo at %6ld bps: %7.0f cps of %6.0f (%+.1f%%)\n", t.bps, rate, target,
                    100.0 * (rate - target) / target);
    }
    return 0;
}
