// qvxweb in front of an idle node: qvxdemo on a copy of the sample board
// serving its console, its caller idle at the prompt, and qvxweb serving the
// nodes folder. Prints qvxweb's CPU share over 10 seconds with no page open,
// then over 10 seconds with one page (a WebSocket client that reads
// everything) watching the node, and the door's share meanwhile.
//
// Budget: no page, nothing beyond the sockets' waits (below 0.1% of a core:
// the figure's resolution); a page on an idle node, below 1% of one core for
// qvxweb and for the door. Exit status 1 when a budget is missed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>   // before Boost.Asio, which takes std::exchange from it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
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

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr double PHASE_SECONDS = 10;
constexpr double IDLE_BUDGET = 0.001;   // share of one core with no page: a clock tick in the phase
constexpr double PAGE_BUDGET = 0.01;
const std::string PROMPT = "What is your favourite colour";
const std::string TOKEN = "bench-token-0123456789";

using bench::cpuSecondsOf;

pid_t start(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& env) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
}

}  // namespace

int main() {
    char board[] = "/tmp/qvx-web-idle-XXXXXX";
    if (mkdtemp(board) == nullptr) return 2;
    const std::string copy = std::string("cp -R '") + QVX_SOURCE_DIR + "/examples/host/.' '" + board + "'";
    if (std::system(copy.c_str()) != 0) return 2;
    const std::string node = std::string(board) + "/qvx/main";
    const std::string nodes = std::string(board) + "/nodes";
    const std::string tokenFile = std::string(board) + "/token";
    mkdir(nodes.c_str(), 0700);
    {
        std::ofstream(tokenFile) << TOKEN << "\n";
    }
    chmod(tokenFile.c_str(), 0600);
    const int linePort = testsupport::freeLoopbackPort();
    const int webPort = testsupport::freeLoopbackPort();

    const pid_t door = start(std::string(QVX_BINARY_DIR) + "/qvxdemo", {}, node,
                             {{"DOS_DRIVE_C", board}, {"DOS_CONSOLE", "socket:" + nodes + "/node1"},
                              {"DOS_COM1", "listen:127.0.0.1:" + std::to_string(linePort)}});
    const int caller = testsupport::connectLoopback(linePort);
    std::string seen;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (caller >= 0 && seen.find(PROMPT) == std::string::npos && Clock::now() < deadline) {
        char buffer[4096];
        const ssize_t n = read(caller, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    const pid_t web = start(std::string(QVX_BINARY_DIR) + "/qvxweb",
                            {"--nodes", nodes, "--token-file", tokenFile, "--listen", "127.0.0.1:" + std::to_string(webPort)},
                            node, {});
    const int probe = testsupport::connectLoopback(webPort, 10);
    if (seen.find(PROMPT) == std::string::npos || probe < 0) {
        std::fprintf(stderr, "web_idle_bench: no prompt, or qvxweb did not start\n");
        kill(door, SIGKILL);
        kill(web, SIGKILL);
        return 2;
    }
    close(probe);

    // No page open.
    double before = cpuSecondsOf(web);
    Clock::time_point at = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(PHASE_SECONDS));
    const double alone = (cpuSecondsOf(web) - before) / std::chrono::duration<double>(Clock::now() - at).count();

    // One page watching the idle node, reading everything.
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    beast::error_code ec;
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(webPort)), ec);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::authorization, "Bearer " + TOKEN); }));
    if (!ec) ws.handshake("127.0.0.1:" + std::to_string(webPort), "/ws", ec);
    if (!ec) ws.write(asio::buffer(std::string(R"({"type":"open","node":"node1"})")), ec);
    if (ec) {
        std::fprintf(stderr, "web_idle_bench: the page's socket: %s\n", ec.message().c_str());
        kill(door, SIGKILL);
        kill(web, SIGKILL);
        return 2;
    }
    beast::flat_buffer buffer;
    std::size_t messages = 0;
    std::function<void()> readNext = [&] {
        ws.async_read(buffer, [&](const beast::error_code& e, std::size_t) {
            if (e) return;
            ++messages;
            buffer.consume(buffer.size());
            readNext();
        });
    };
    readNext();
    io.run_for(std::chrono::seconds(1));   // the greeting and the first screen
    before = cpuSecondsOf(web);
    const double doorBefore = cpuSecondsOf(door);
    at = Clock::now();
    io.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(PHASE_SECONDS)));
    const double seconds = std::chrono::duration<double>(Clock::now() - at).count();
    const double watched = (cpuSecondsOf(web) - before) / seconds;
    const double doorWatched = (cpuSecondsOf(door) - doorBefore) / seconds;

    (void)!write(caller, "Green\r", 6);
    int status = 0;
    waitpid(door, &status, 0);
    kill(web, SIGTERM);
    waitpid(web, &status, 0);
    close(caller);
    std::system((std::string("rm -rf '") + board + "'").c_str());

    // No clock tick in a phase is below the figure's resolution, which
    // printResult would take for a figure not measured.
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / PHASE_SECONDS / 2;
    std::printf("web_idle_bench: qvxweb with no page %.3f%%, with a page on an idle node %.3f%% (%zu messages), "
                "the door meanwhile %.3f%% of one core\n",
                alone * 100, watched * 100, messages, doorWatched * 100);
    const bool a = printResult("web_idle_cpu_no_page", std::max(alone, tick) * 100, "%core", 0, IDLE_BUDGET * 100, Bound::AT_MOST);
    const bool b = printResult("web_idle_cpu_page_open", std::max(watched, tick) * 100, "%core", 0, PAGE_BUDGET * 100, Bound::AT_MOST);
    const bool c = printResult("web_idle_door_cpu_page_open", std::max(doorWatched, tick) * 100, "%core", 0, PAGE_BUDGET * 100,
                               Bound::AT_MOST);
    return a && b && c ? 0 : 1;
}
