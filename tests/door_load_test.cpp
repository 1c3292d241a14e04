// Many nodes at once: 32 qvxdemo processes, one in each node folder of one
// host, sharing its QUORVEX.DAT, QVXTEXT, text files and caller log, each
// with its own telnet caller on a loopback socket typing and reading at the
// same time. Every session must end with its answer in the log once, and no
// line of the log may be lost or torn.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/door_session.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/line_caller.h"
#include "tests/support/rebuild_board.h"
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
    const std::string number = std::to_string(node);
    return "NODE" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
}

struct Node {
    std::unique_ptr<ChildProgram> door;
    int port = 0;
    bool answered = false;
    std::string seen;
    int status = -1;
};

// Node folders 1..count under the board at `root`, each with its own
// exchange and user files; the rest is the host's, found through QVXDAT.
void layNodes(const std::string& root, int count) {
    const std::string main = DemoBoard::main(root);
    for (int node = 1; node <= count; ++node) {
        const std::string folder = root + "/qvx/" + nodeName(node);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(main + "/quorvex.sys", folder + "/quorvex.sys");
        std::filesystem::copy_file(main + "/users.sys", folder + "/users.sys");
    }
}

// The door of a node on a port no other test takes. Something outside the
// tests may still take it before the door binds it: the door then ends at
// once saying it cannot use the line, and is started again on another (a
// few times at most).
constexpr int START_ATTEMPTS = 4;

int connectToNewDoor(Node& n, const std::string& root, int node) {
    const std::string folder = root + "/qvx/" + nodeName(node);
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        n.port = testsupport::freeLoopbackPort();
        n.door = std::make_unique<ChildProgram>();
        if (!n.door->start(testsupport::builtProgram("qvxdemo"), {}, folder,
                           {"DOS_DRIVE_C=" + root, "DOS_CONSOLE=none",
                            "DOS_COM1=telnet-listen:127.0.0.1:" + std::to_string(n.port),
                            "QVXDAT=C:\\QVX\\MAIN\\QUORVEX.DAT", "QVXDRIVE=C:", "QVXDIR=\\QVX\\" + nodeName(node)})) {
            return -1;
        }
        const int fd = testsupport::connectLoopback(n.port);
        if (fd >= 0) return fd;
        if (n.door->wait(1) != 1 || n.door->errorOutput().find("cannot use") == std::string::npos) return -1;
    }
    return -1;
}

// One session on every node at once, each caller on a thread of its own
// typing its node's name a key at a time; back when every door has ended.
std::vector<std::unique_ptr<Node>> runSessions(const std::string& root, int count,
                                               std::atomic<int>* answeredCount = nullptr) {
    std::vector<std::unique_ptr<Node>> nodes;
    for (int node = 1; node <= count; ++node) nodes.push_back(std::make_unique<Node>());
    std::vector<std::thread> callers;
    for (int i = 0; i < count; ++i) {
        callers.emplace_back([&nodes, &root, i, answeredCount] {
            Node& n = *nodes[i];
            LineCaller caller(connectToNewDoor(n, root, i + 1), true);
            if (caller.waitFor(testsupport::DEMO_FIELD, SESSION_SECONDS)) {
                for (const char c : nodeName(i + 1) + "\r") {
                    caller.type(std::string(1, c));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                n.answered = true;
                if (answeredCount != nullptr) ++*answeredCount;
                caller.waitForHangUp(SESSION_SECONDS);
            }
            n.seen = caller.received();
            if (n.door) n.status = n.door->wait(SESSION_SECONDS);
        });
    }
    for (std::thread& t : callers) t.join();
    return nodes;
}

// Every session ended with status 0 and nothing on standard error (a
// sharing violation given up on would say so), its answer once in the
// shared log in a line of its own, its node's files written back whole.
void expectEverySessionDone(const std::string& root, const std::vector<std::unique_ptr<Node>>& nodes) {
    const std::string log = testsupport::readWholeFile(DemoBoard::main(root) + "/caller");
    const std::string before = DemoBoard::sample("caller");
    ASSERT_EQ(log.compare(0, before.size(), before), 0) << "the host's lines changed";
    EXPECT_EQ(log.size(), before.size() + nodes.size() * LOG_LINE) << "lines lost or torn";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = *nodes[i];
        const std::string name = nodeName(static_cast<int>(i) + 1);
        SCOPED_TRACE(name);
        EXPECT_TRUE(n.answered) << n.seen;
        ASSERT_TRUE(n.door != nullptr);
        EXPECT_EQ(n.status, 0) << n.door->errorOutput();
        EXPECT_EQ(n.door->errorOutput(), "");
        const std::string line = testsupport::demoLogLine(name);
        const std::size_t at = log.find(line, before.size());
        ASSERT_NE(at, std::string::npos) << "the answer is not in the log";
        EXPECT_EQ((at - before.size()) % LOG_LINE, 0u) << "a line out of place";
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "the answer twice";
        const std::string folder = root + "/qvx/" + name;
        EXPECT_TRUE(testsupport::demoSysWhole(testsupport::readWholeFile(folder + "/quorvex.sys")));
        EXPECT_EQ(testsupport::readWholeFile(folder + "/users.sys"), testsupport::demoWritten().users);
    }
}

TEST(DoorLoad, ThirtyTwoNodesShareOneHost) {
    testsupport::TempDir dir;
    DemoBoard::lay(dir.path());
    layNodes(dir.path(), NODES);
    const double cpuBefore = cpuSecondsOfChildren();
    const auto start = std::chrono::steady_clock::now();
    const auto nodes = runSessions(dir.path(), NODES);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSecondsOfChildren() - cpuBefore;
    std::printf("[ load     ] %d sessions: %.2f s wall, %.2f s CPU of the doors in all\n", NODES, wall, cpu);
    expectEverySessionDone(dir.path(), nodes);
}

// Another process holds the lock of the log's next line while every node
// answers, and for 1.5 s after the last: each door waits for the line (at
// random pauses, so that no round of tries leaves all but one refused) and
// writes its answer once the lock is gone. None is lost or reported.
TEST(DoorLoad, EveryAnswerReachesALogWhoseNextLineAnotherProcessHolds) {
    testsupport::TempDir dir;
    DemoBoard::lay(dir.path());
    layNodes(dir.path(), NODES);
    const std::string logPath = DemoBoard::main(dir.path()) + "/caller";
    const int holder = ::open(logPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock line {};
    line.l_type = F_WRLCK;
    line.l_whence = SEEK_SET;
    line.l_start = static_cast<off_t>(DemoBoard::sample("caller").size());
    line.l_len = static_cast<off_t>(LOG_LINE);
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &line), 0);
    std::atomic<int> answered{0};
    std::thread release([&] {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::duration<double>(SESSION_SECONDS);
        while (answered < NODES && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        line.l_type = F_UNLCK;
        ::fcntl(holder, F_OFD_SETLK, &line);
    });
    const auto nodes = runSessions(dir.path(), NODES, &answered);
    release.join();
    ::close(holder);
    expectEverySessionDone(dir.path(), nodes);
}

// The largest conference count the host allows rebuilt while doors on the
// same host read its QUORVEX.DAT and the rest: the rebuild finishes with
// every conference, and every session as if alone.
constexpr int MAX_CONFERENCES = 65534;
constexpr int REBUILD_NODES = 8;
constexpr std::size_t CONFERENCE_RECORD = 548;
constexpr int CONFERENCE_COUNT_LINE = 108;
constexpr std::size_t CNAMES_LINES = 33;

TEST(DoorLoad, ARebuildOfTheLargestCountWhileDoorsRun) {
    testsupport::TempDir dir;
    DemoBoard::lay(dir.path());
    layNodes(dir.path(), REBUILD_NODES);
    const std::string main = DemoBoard::main(dir.path());
    // The sample's six conferences, then more alike up to the largest count.
    std::string dat = testsupport::readWholeFile(main + "/quorvex.dat");
    std::vector<std::string> lines = testsupport::textLines(dat);
    ASSERT_GE(lines.size(), static_cast<std::size_t>(CONFERENCE_COUNT_LINE));
    lines[CONFERENCE_COUNT_LINE - 1] = std::to_string(MAX_CONFERENCES - 1);
    dat.clear();
    for (const std::string& line : lines) dat += line + "\r\n";
    ASSERT_TRUE(testsupport::writeWholeFile(main + "/quorvex.dat", dat));
    std::string data = testsupport::readWholeFile(main + "/cnames.@@@");
    const std::string last = data.substr(data.size() - CONFERENCE_RECORD);
    data.reserve(2 + CONFERENCE_RECORD * MAX_CONFERENCES);
    while (data.size() < 2 + CONFERENCE_RECORD * MAX_CONFERENCES) data += last;
    ASSERT_TRUE(testsupport::writeWholeFile(main + "/cnames.@@@", data));

    testsupport::ProgramResult rebuild;
    const auto start = std::chrono::steady_clock::now();
    double rebuildSeconds = 0;
    std::thread rebuilder([&] {
        testsupport::ProgramOptions options;
        options.env = {"DOS_DRIVE_C=" + dir.path(), "DOS_CONSOLE=none"};
        options.timeoutMs = 120000;
        options.workDir = main;
        rebuild = testsupport::runProgram(testsupport::builtProgram("mkcnames"), {"C:\\QVX\\MAIN\\QUORVEX.DAT"}, options);
        rebuildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    const auto nodes = runSessions(dir.path(), REBUILD_NODES);
    const double sessionSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rebuilder.join();
    std::printf("[ load     ] rebuild of %d conferences: %.2f s, beside %d sessions ending after %.2f s\n",
                MAX_CONFERENCES, rebuildSeconds, REBUILD_NODES, sessionSeconds);
    EXPECT_EQ(rebuild.status, 0) << rebuild.out << rebuild.err;
    EXPECT_EQ(rebuild.out, testsupport::REBUILD_CREATED);
    // Made anew under the name QUORVEX.DAT gives it.
    const std::string cnames = testsupport::readWholeFile(main + "/CNAMES");
    EXPECT_EQ(testsupport::textLines(cnames).size(), CNAMES_LINES * MAX_CONFERENCES);
    expectEverySessionDone(dir.path(), nodes);
}

}  // namespace
