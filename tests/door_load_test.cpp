// Many nodes at once: 32 qvxdemo processes, one in each node folder of one
// host, sharing its QUORVEX.DAT, QVXTEXT, text files and caller log, each
// with its own telnet caller on a loopback socket typing and reading at the
// same time. Every session must end with its answer in the log once, and no
// line of the log may be lost or torn.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/door_session.h"
#include "tests/support/line_caller.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ChildProgram;
using testsupport::DemoBoard;
using testsupport::LineCaller;

constexpr int NODES = 32;
constexpr double SESSION_SECONDS = 60;   // a bound for a loaded machine, not a speed
constexpr std::size_t LOG_LINE = 64;

double cpuSecondsOfChildren() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string nodeName(int node) {
    char name[8];
    std::snprintf(name, sizeof name, "NODE%02d", node);
    return name;
}

struct Node {
    ChildProgram door;
    int port = testsupport::freeLoopbackPort();
    bool answered = false;
    std::string seen;
    int status = -1;
};

TEST(DoorLoad, ThirtyTwoNodesShareOneHost) {
    testsupport::TempDir dir;
    DemoBoard::lay(dir.path());
    const std::string main = DemoBoard::main(dir.path());
    // Each node folder holds its own exchange and user files; the rest is
    // the host's, found through QVXDAT.
    for (int node = 1; node <= NODES; ++node) {
        const std::string folder = dir.path() + "/qvx/" + nodeName(node);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(main + "/quorvex.sys", folder + "/quorvex.sys");
        std::filesystem::copy_file(main + "/users.sys", folder + "/users.sys");
    }
    std::vector<std::unique_ptr<Node>> nodes;
    const double cpuBefore = cpuSecondsOfChildren();
    const auto start = std::chrono::steady_clock::now();
    for (int node = 1; node <= NODES; ++node) {
        auto n = std::make_unique<Node>();
        const std::string folder = dir.path() + "/qvx/" + nodeName(node);
        ASSERT_TRUE(n->door.start(testsupport::builtProgram("qvxdemo"), {}, folder,
                                  {"DOS_DRIVE_C=" + dir.path(), "DOS_CONSOLE=none",
                                   "DOS_COM1=telnet-listen:127.0.0.1:" + std::to_string(n->port),
                                   "QVXDAT=C:\\QVX\\MAIN\\QUORVEX.DAT", "QVXDRIVE=C:", "QVXDIR=\\QVX\\" + nodeName(node)}));
        nodes.push_back(std::move(n));
    }
    std::vector<std::thread> callers;
    for (int i = 0; i < NODES; ++i) {
        callers.emplace_back([&nodes, i] {
            Node& n = *nodes[i];
            LineCaller caller(testsupport::connectLoopback(n.port), true);
            if (caller.waitFor(testsupport::DEMO_FIELD, SESSION_SECONDS)) {
                // Typed a key at a time, as a caller does, while the others type.
                for (const char c : nodeName(i + 1) + "\r") {
                    caller.type(std::string(1, c));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                n.answered = true;
                caller.waitForHangUp(SESSION_SECONDS);
            }
            n.seen = caller.received();
            n.status = n.door.wait(SESSION_SECONDS);
        });
    }
    for (std::thread& t : callers) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSecondsOfChildren() - cpuBefore;
    std::printf("[ load     ] %d sessions: %.2f s wall, %.2f s CPU of the doors in all\n", NODES, wall, cpu);

    const std::string log = testsupport::readWholeFile(main + "/caller");
    const std::string before = DemoBoard::sample("caller");
    ASSERT_EQ(log.compare(0, before.size(), before), 0) << "the host's lines changed";
    EXPECT_EQ(log.size(), before.size() + NODES * LOG_LINE) << "lines lost or torn";
    for (int i = 0; i < NODES; ++i) {
        const Node& n = *nodes[i];
        SCOPED_TRACE(nodeName(i + 1));
        EXPECT_TRUE(n.answered) << n.seen;
        EXPECT_EQ(n.status, 0) << n.door.errorOutput();
        EXPECT_EQ(n.door.errorOutput(), "");
        const std::string line = testsupport::demoLogLine(nodeName(i + 1));
        const std::size_t at = log.find(line, before.size());
        ASSERT_NE(at, std::string::npos) << "the answer is not in the log";
        EXPECT_EQ((at - before.size()) % LOG_LINE, 0u) << "a line out of place";
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "the answer twice";
        const std::string folder = dir.path() + "/qvx/" + nodeName(i + 1);
        EXPECT_TRUE(testsupport::demoSysWhole(testsupport::readWholeFile(folder + "/quorvex.sys")));
        EXPECT_EQ(testsupport::readWholeFile(folder + "/users.sys"), testsupport::demoWritten().users);
    }
}

}  // namespace
