// A board across machines: the board's folder on a GlusterFS volume that
// scripts/cluster-test mounts twice, each mount standing for a machine of
// its own (its own FUSE client, caches and open files), named in
// QVX_CLUSTER_MOUNTS as "MOUNT-A:MOUNT-B". Nodes on both mounts at once:
// demo sessions sharing one caller log, qvxlog writers, a rebuild replacing
// CNAMES while a reader on the other mount opens it, and the DOS sharing
// cases between the two machines. Without the mounts every test is skipped
// and says why.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "util/program_state.h"
#include "door/program_reset.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "platform/dos.h"
#include "platform/host_file_calls.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "tests/support/door_session.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/node_load.h"
#include "tests/support/rebuild_board.h"
#include "tests/support/test_support.h"

namespace {

using namespace dos::open;
using testsupport::readWholeFile;

// Both mounts, and one board folder of the test's own on the volume as each
// mount reaches it.
class GlusterBoard : public ::testing::Test {
protected:
    void SetUp() override {
        const char* mounts = std::getenv("QVX_CLUSTER_MOUNTS");
        if (mounts == nullptr || std::string(mounts).find(':') == std::string::npos) {
            GTEST_SKIP() << "needs two mounts of one GlusterFS volume in QVX_CLUSTER_MOUNTS=A:B; "
                            "scripts/cluster-test starts the volume, mounts it and runs these tests";
        }
        const std::string both = mounts;
        const std::string name = std::string("board-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 "-" + std::to_string(::getpid());
        a_ = both.substr(0, both.find(':')) + "/" + name;
        b_ = both.substr(both.find(':') + 1) + "/" + name;
        std::filesystem::create_directories(a_);
        ASSERT_TRUE(std::filesystem::is_directory(b_)) << "the mounts are not one volume: " << b_;
        testsupport::laySampleBoard(a_);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!a_.empty() && !HasFailure()) std::filesystem::remove_all(a_, ignored);
    }
    std::string mainA() const { return a_ + "/qvx/main"; }
    std::string a_, b_;   // the board's C:\ through mount A and through mount B
};

template <typename Problems>
std::string listed(const Problems& problems) {
    std::string text;
    for (const std::string& p : problems) text += "  " + p + "\n";
    return text;
}

TEST_F(GlusterBoard, ThirtyTwoNodesOverTwoMachinesShareOneCallerLog) {
    constexpr int NODES = 32;
    testsupport::layNodeFolders(a_, NODES);
    const auto start = std::chrono::steady_clock::now();
    const auto runs = testsupport::runDemoSessions({a_, b_}, NODES, 120);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ cluster  ] %d sessions over two mounts: %.2f s\n", NODES, wall);
    const auto problems = testsupport::sessionProblems(readWholeFile(mainA() + "/caller"),
                                                       testsupport::DemoBoard::sample("caller"), runs);
    EXPECT_TRUE(problems.empty()) << listed(problems);
    for (const testsupport::NodeRun& run : runs) {
        const std::string folder = a_ + "/qvx/" + testsupport::nodeName(run.node);
        EXPECT_TRUE(testsupport::demoSysWhole(readWholeFile(folder + "/quorvex.sys"))) << folder;
        EXPECT_EQ(readWholeFile(folder + "/users.sys"), testsupport::demoWritten().users) << folder;
    }
}

TEST_F(GlusterBoard, AThousandLinesFromEachMachineAtOnce) {
    constexpr int LINES = 1000;
    const auto start = std::chrono::steady_clock::now();
    const auto runs = testsupport::runLogWriters({a_, b_}, LINES);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ cluster  ] %d log lines over two mounts: %.2f s\n", 2 * LINES, wall);
    const auto problems = testsupport::logWriterProblems(readWholeFile(mainA() + "/caller"),
                                                         testsupport::DemoBoard::sample("caller"), runs, LINES);
    EXPECT_TRUE(problems.empty()) << listed(problems);
}

// Another process on the other machine: boots with C:\ on its mount, opens
// a file in a mode (and locks a region, when asked) and holds it until told.
class Holder {
public:
    Holder(const std::string& root, const std::string& path, std::uint8_t openCode, std::uint32_t lockLength = 0) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            pc::overrideSetting("DRIVE_C", root.c_str());
            pc::boot();
            const int h = dos::openFile(path.c_str(), openCode);
            const bool held = h >= 0 && (lockLength == 0 || dos::lockRegion(h, 0, lockLength) == 0);
            const char answer = held ? 'y' : 'n';
            [[maybe_unused]] const ssize_t put = ::write(ready[1], &answer, 1);
            char c;
            [[maybe_unused]] const ssize_t got = ::read(go[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char answer = 'n';
        held_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~Holder() { release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool held() const { return held_; }
    void release() {
        if (go_ >= 0) ::close(go_);
        go_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool held_ = false;
};

struct SharingCase {
    const char* name;
    std::uint8_t held, asked;
    bool granted;
};

// The sharing table between nodes, as on one machine: the holder on mount A,
// the open on mount B.
constexpr SharingCase SHARING_CASES[] = {
    {"deny-all refuses a reader", READ_WRITE | DENY_ALL, READ | DENY_NONE, false},
    {"deny-write lets a reader in", READ | DENY_WRITE, READ | DENY_NONE, true},
    {"deny-write refuses a writer", READ | DENY_WRITE, READ_WRITE | DENY_NONE, false},
    {"a writer refuses an open that denies writes", READ_WRITE | DENY_NONE, READ | DENY_WRITE, false},
    {"deny-read refuses a reader", WRITE | DENY_READ, READ | DENY_NONE, false},
    {"deny-none beside deny-none", READ_WRITE | DENY_NONE, READ_WRITE | DENY_NONE, true},
};

TEST_F(GlusterBoard, SharingModesHoldBetweenTheMachines) {
    pc::overrideSetting("DRIVE_C", b_.c_str());
    const std::string file = "C:\\QVX\\MAIN\\NEWS";
    for (const SharingCase& c : SHARING_CASES) {
        SCOPED_TRACE(c.name);
        Holder holder(a_, file, c.held);
        ASSERT_TRUE(holder.held());
        pc::boot();
        const int h = dos::openFile(file.c_str(), c.asked);
        EXPECT_EQ(h >= 0, c.granted);
        if (h < 0) {
            EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION);
        }
        if (h >= 0) dos::closeHandle(h);
    }
    // A file held open on the other machine is neither deleted nor renamed.
    {
        Holder holder(a_, file, READ | DENY_NONE);
        ASSERT_TRUE(holder.held());
        pc::boot();
        EXPECT_NE(dos::deleteFile(file.c_str()), 0);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION);
        EXPECT_NE(dos::renameFile(file.c_str(), "C:\\QVX\\MAIN\\NEWS2"), 0);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION);
    }
    pc::clearSettingOverrides();
    pc::boot();
}

TEST_F(GlusterBoard, ARegionLockedOnOneMachineBarsTheOther) {
    pc::overrideSetting("DRIVE_C", b_.c_str());
    const std::string file = "C:\\QVX\\MAIN\\CALLER";
    {
        Holder holder(a_, file, READ_WRITE | DENY_NONE, 64);
        ASSERT_TRUE(holder.held());
        pc::boot();
        const int h = dos::openFile(file.c_str(), READ_WRITE | DENY_NONE);
        ASSERT_GE(h, 0);
        char line[64];
        EXPECT_EQ(dos::readHandle(h, line, sizeof line), -1);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::LOCK_VIOLATION);
        EXPECT_NE(dos::lockRegion(h, 10, 10), 0);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::LOCK_VIOLATION);
        holder.release();   // its end drops the lock on the other machine too
        EXPECT_EQ(dos::lockRegion(h, 10, 10), 0);
        EXPECT_EQ(dos::readHandle(h, line, sizeof line), 64);
        dos::closeHandle(h);
    }
    pc::clearSettingOverrides();
    pc::boot();
}

// A deny-all open held on one machine is refused on the other, retried as
// on one machine, and granted once the holder lets go.
TEST_F(GlusterBoard, ADenyAllHeldOnOneMachineIsRetriedOnTheOtherAndThenGranted) {
    pc::overrideSetting("DRIVE_C", b_.c_str());
    const std::string file = "C:\\QVX\\MAIN\\QUORVEX.DAT";
    Holder holder(a_, file, READ_WRITE | DENY_ALL);
    ASSERT_TRUE(holder.held());
    resetProgramState();
    std::thread letGo([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        holder.release();
    });
    pc::hostFileCalls = pc::HostFileCalls{};
    const int h = checkedOpen(file.c_str(), READ | DENY_WRITE);
    letGo.join();
    EXPECT_GE(h, 0) << "given up while the other machine held the file";
    EXPECT_GT(pc::hostFileCalls.opens, 1u) << "granted at once: the other machine's deny-all was not seen";
    if (h >= 0) closeFile(h);
    pc::clearSettingOverrides();
    pc::boot();
}

// mkcnames on machine A rebuilds CNAMES again and again (each time holding
// the old one deny-all, then renaming the new one over it), each rebuild
// from a conference data file changed a little, while doors run on both
// machines and a reader on machine B opens CNAMES whenever it can: every
// rebuild ends well, every session as if alone, and the reader only ever
// sees a whole CNAMES, never a torn one nor one older than the last rebuild
// finished before its open.
TEST_F(GlusterBoard, RebuildsOnOneMachineWhileDoorsAndAReaderWorkOnTheOther) {
    constexpr int CONFERENCES = 4000;
    constexpr int REBUILDS = 3;
    constexpr int NODES = 8;
    constexpr std::size_t RECORD = 548;
    constexpr std::size_t BLOCK_LINES = 33;
    testsupport::layNodeFolders(a_, NODES);
    std::vector<std::string> lines = testsupport::textLines(readWholeFile(mainA() + "/quorvex.dat"));
    lines[107] = std::to_string(CONFERENCES - 1);
    std::string dat;
    for (const std::string& line : lines) dat += line + "\r\n";
    ASSERT_TRUE(testsupport::writeWholeFile(mainA() + "/quorvex.dat", dat));
    std::string data = readWholeFile(mainA() + "/cnames.@@@");
    const std::string last = data.substr(data.size() - RECORD);
    while (data.size() < 2 + RECORD * CONFERENCES) data += last;
    // Version k of the data file names its last conference with a first
    // letter of its own; no door reads the data file, only the rebuild.
    const std::size_t lastName = 2 + RECORD * (CONFERENCES - 1);
    const auto layVersion = [&](int k) {
        data[lastName] = static_cast<char>('A' + k);
        return testsupport::writeWholeFile(mainA() + "/cnames.@@@", data);
    };
    const auto rebuild = [this] {
        testsupport::ProgramOptions options;
        options.env = {"DOS_DRIVE_C=" + a_, "DOS_CONSOLE=none"};
        options.timeoutMs = 180000;
        options.workDir = mainA();
        return testsupport::runProgram(testsupport::builtProgram("mkcnames"), {"C:\\QVX\\MAIN\\QUORVEX.DAT"}, options);
    };
    ASSERT_TRUE(layVersion(0));
    const testsupport::ProgramResult first = rebuild();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::vector<std::string> versions{readWholeFile(mainA() + "/CNAMES")};
    ASSERT_EQ(testsupport::textLines(versions[0]).size(), BLOCK_LINES * CONFERENCES);
    std::size_t lastBlock = 0;
    for (std::size_t line = 0; line < BLOCK_LINES * (CONFERENCES - 1); ++line) lastBlock = versions[0].find("\r\n", lastBlock) + 2;
    for (int k = 1; k <= REBUILDS; ++k) {
        versions.push_back(versions[0]);
        versions.back()[lastBlock] = static_cast<char>('A' + k);
    }

    std::atomic<int> finished{0};   // the newest version a rebuild has put in place
    std::atomic<bool> rebuilding{true};
    int reads = 0, refusals = 0, torn = 0, stale = 0, failed = 0;
    std::uint64_t hostOpens = 0;
    double longestHold = 0;
    std::thread reader([&] {
        pc::overrideSetting("DRIVE_C", b_.c_str());
        pc::boot();
        const char* path = "C:\\QVX\\MAIN\\CNAMES";
        std::string seen;
        while (rebuilding.load()) {
            const int newest = finished.load();
            const auto opened = std::chrono::steady_clock::now();
            const int h = dos::openFile(path, READ | DENY_WRITE);
            if (h < 0) {
                if (dos::getExtendedError().code == dos::error::SHARING_VIOLATION) {
                    ++refusals;
                } else {
                    ++failed;   // a stale or missing name
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            seen.clear();
            char block[32768];
            for (std::int32_t n; (n = dos::readHandle(h, block, sizeof block)) > 0;) seen.append(block, static_cast<std::size_t>(n));
            dos::closeHandle(h);
            longestHold = std::max(longestHold, std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count());
            ++reads;
            int version = -1;
            for (std::size_t k = 0; k < versions.size(); ++k) {
                if (seen == versions[k]) version = static_cast<int>(k);
            }
            if (version < 0) ++torn;
            else if (version < newest) ++stale;
            // A door reads the file now and then, not without a break: a
            // reader that held it most of the time would keep a rebuild out
            // for longer than its retries, on one machine as on two.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        hostOpens = pc::hostFileCalls.opens;
        pc::clearSettingOverrides();
    });
    std::vector<testsupport::ProgramResult> rebuilds;
    std::thread rebuilder([&] {
        for (int k = 1; k <= REBUILDS; ++k) {
            if (!layVersion(k)) break;
            rebuilds.push_back(rebuild());
            if (rebuilds.back().status == 0) finished = k;
        }
    });
    const auto runs = testsupport::runDemoSessions({a_, b_}, NODES, 120);
    rebuilder.join();
    rebuilding = false;
    reader.join();
    std::printf("[ cluster  ] %d rebuilds of %d conferences beside %d sessions; the reader on the other mount: "
                "%d whole reads (the longest held CNAMES %.3f s), %d opens refused while a rebuild held CNAMES, "
                "%llu host opens\n",
                REBUILDS, CONFERENCES, NODES, reads, longestHold, refusals, static_cast<unsigned long long>(hostOpens));
    ASSERT_EQ(rebuilds.size(), static_cast<std::size_t>(REBUILDS));
    for (const testsupport::ProgramResult& r : rebuilds) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, testsupport::REBUILD_CREATED);
    }
    // Compared whole, not shown: a diff of two texts this long would not fit in memory.
    EXPECT_TRUE(readWholeFile(mainA() + "/CNAMES") == versions.back()) << "CNAMES is not the last rebuild's";
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "the reader saw CNAMES torn";
    EXPECT_EQ(stale, 0) << "the reader saw a CNAMES older than the last rebuild";
    EXPECT_EQ(failed, 0) << "the reader's open failed other than by sharing";
    const auto problems = testsupport::sessionProblems(readWholeFile(mainA() + "/caller"),
                                                       testsupport::DemoBoard::sample("caller"), runs);
    EXPECT_TRUE(problems.empty()) << listed(problems);
}

}  // namespace
