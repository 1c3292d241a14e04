// mkcnames killed outright (SIGKILL: no handler, no exit action) at any
// moment of a rebuild: at each of its DOS calls in turn, and at timed points
// across a run. The board must be usable after every kill: CNAMES the old
// file or the complete new one, and the next run works and says nothing but
// what a plain rebuild says.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/door_session.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/rebuild_board.h"
#include "tests/support/test_support.h"

using testsupport::ProgramOptions;
using testsupport::ProgramResult;
using testsupport::RebuildBoard;

namespace {

constexpr int KILLED = 128 + SIGKILL;

// What must hold after a run that was killed (or, at the end of the sweep,
// one that ran through): then the next run rebuilds as if nothing had happened.
void expectUsableAfter(const std::string& root, const ProgramResult& killed) {
    const RebuildBoard board(root);
    EXPECT_TRUE(killed.status == KILLED || killed.status == 0) << "status " << killed.status << "\n" << killed.err;
    const std::string cnames = board.cnames();
    EXPECT_TRUE(cnames == RebuildBoard::OLD_CNAMES || cnames == RebuildBoard::expectedCnames())
        << "CNAMES is neither the old file nor the new one (" << cnames.size() << " bytes)";
    if (killed.status == 0) {
        EXPECT_EQ(cnames, RebuildBoard::expectedCnames());
    }
    const std::string report = root + "/next.report";
    std::filesystem::remove(report);
    const ProgramResult next = RebuildBoard::run(root, {testsupport::exitReportSetting(report)});
    EXPECT_EQ(next.status, 0);
    testsupport::expectNothingHeldAtExit(report, 0);
    EXPECT_EQ(next.out, testsupport::REBUILD_CREATED);
    EXPECT_EQ(next.err, "") << "the run after a kill must not report anything";
    EXPECT_EQ(board.cnames(), RebuildBoard::expectedCnames());
    EXPECT_FALSE(board.temporaryLeft());
}

TEST(Kill, AtEveryDosCallOfARebuild) {
    testsupport::SweepSubject subject;
    subject.name = "mkcnames";
    subject.prepare = [](const std::string& root) { RebuildBoard::lay(root); };
    subject.run = [](const std::string& root, const std::vector<std::string>& env) {
        return RebuildBoard::run(root, env);
    };
    subject.check = [](const std::string& root, const testsupport::SweepRun& run) {
        EXPECT_EQ(run.result.status, KILLED);
        expectUsableAfter(root, run.result);
    };
    testsupport::TempDir dir;
    const testsupport::SweepFault kill{"killed", "any", "kill", false};
    const testsupport::SweepFigures figures = testsupport::sweepFaults(subject, kill, dir.path(), 400);
    EXPECT_GT(figures.injections, 10u);
}

// Kills by the host clock fall anywhere, between DOS calls too. The points
// spread over a run's own length, measured first; a kill that comes after
// the end finds the run done, which is checked the same way.
TEST(Kill, AtTimedPointsAcrossARebuild) {
    testsupport::TempDir dir;
    RebuildBoard::lay(dir.path());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RebuildBoard::run(dir.path(), {}).status, 0);
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    constexpr int POINTS = 24;
    int killed = 0;
    for (int point = 0; point < POINTS; ++point) {
        SCOPED_TRACE("kill at " + std::to_string(point) + "/" + std::to_string(POINTS) + " of " +
                     std::to_string(length.count()) + " us");
        RebuildBoard::lay(dir.path());
        const auto delay = length * point / POINTS;
        ProgramOptions options;
        options.env = {"DOS_DRIVE_C=" + dir.path(), "DOS_CLOCK=virtual"};
        options.timeoutMs = 60000;
        options.whileRunning = [delay](int pid) {
            std::this_thread::sleep_for(delay);
            kill(pid, SIGKILL);   // the child is not reaped until runProgram returns
        };
        const ProgramResult result = testsupport::runProgram(testsupport::builtProgram("mkcnames"),
                                                             {RebuildBoard(dir.path()).file("QUORVEX.DAT")}, options);
        if (result.status == KILLED) ++killed;
        expectUsableAfter(dir.path(), result);
        if (::testing::Test::HasFailure()) break;
    }
    std::printf("[ kills    ] %d timed kills, %d struck before the run's end\n", POINTS, killed);
    EXPECT_GT(killed, 0);
}

// qvxdemo killed at each of its DOS calls, its write-back's included: the
// host's files stay whole (as before, or as a complete door writes them),
// and the next session on the same board works and logs only its answer.
TEST(Kill, AtEveryDosCallOfADoorSession) {
    testsupport::SweepSubject subject;
    subject.name = "qvxdemo";
    subject.prepare = [](const std::string& root) { testsupport::DemoBoard::lay(root); };
    subject.run = [](const std::string& root, std::vector<std::string> env) {
        env.push_back("DOS_CLOCK=virtual");
        return testsupport::runDemo(root, env);
    };
    subject.check = [](const std::string& root, const testsupport::SweepRun& run) {
        EXPECT_EQ(run.result.status, KILLED) << run.result.err;
        const std::string main = testsupport::DemoBoard::main(root);
        const std::string sys = testsupport::readWholeFile(main + "/quorvex.sys");
        const std::string users = testsupport::readWholeFile(main + "/users.sys");
        const std::string log = testsupport::readWholeFile(main + "/caller");
        std::string why;
        EXPECT_TRUE(testsupport::demoLogWhole(log, &why)) << why;
        EXPECT_TRUE(sys == testsupport::DemoBoard::sample("quorvex.sys") || testsupport::demoSysWhole(sys));
        EXPECT_TRUE(users == testsupport::DemoBoard::sample("users.sys") || users == testsupport::demoWritten().users);
        // The next caller: a clean session, one line more in the log and
        // nothing said of the kill.
        const std::string report = root + "/next.report";
        std::filesystem::remove(report);
        const ProgramResult next =
            testsupport::runDemo(root, {"DOS_CLOCK=virtual", testsupport::exitReportSetting(report)});
        EXPECT_EQ(next.status, 0) << next.err;
        testsupport::expectNothingHeldAtExit(report, 0);
        EXPECT_EQ(next.err, "");
        EXPECT_NE(next.out.find(testsupport::DEMO_QUESTION), std::string::npos) << next.out;
        EXPECT_EQ(testsupport::readWholeFile(main + "/caller"), log + testsupport::demoLogLine("Deep blue"));
        EXPECT_TRUE(testsupport::demoSysWhole(testsupport::readWholeFile(main + "/quorvex.sys")));
        EXPECT_EQ(testsupport::readWholeFile(main + "/users.sys"), testsupport::demoWritten().users);
    };
    testsupport::TempDir dir;
    const testsupport::SweepFault kill{"killed", "any", "kill", false};
    const testsupport::SweepFigures figures = testsupport::sweepFaults(subject, kill, dir.path(), 400);
    EXPECT_GT(figures.injections, 10u);
}

}  // namespace
