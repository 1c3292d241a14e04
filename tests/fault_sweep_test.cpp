// Whole programs under injected DOS faults: every DOS call of a run fails in
// its turn, once or from then on, with the errors a shared disk gives. After
// each run the program must have ended as its documentation says, and the
// host's files must be as before or as a finished run leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/door_session.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/rebuild_board.h"
#include "tests/support/test_support.h"

using testsupport::ProgramResult;
using testsupport::SweepFault;
using testsupport::SweepRun;
using testsupport::SweepSubject;

namespace {

// The faults that matter on a board's disk. Reads and writes that move fewer
// bytes than asked are swept over reads and writes only; the others strike
// whichever DOS call comes Nth. (A read that moves nothing is the end of the
// file to DOS and to any program: it is swept as a read of one byte.)
const SweepFault FAULTS[] = {
    {"file not found, once", "any", "err:2", false},
    {"file not found, from then on", "any", "err:2", true},
    {"access denied, once", "any", "err:5", false},
    {"access denied, from then on", "any", "err:5", true},
    {"sharing violation, once", "any", "err:32", false},
    {"sharing violation, from then on", "any", "err:32", true},
    {"critical error (drive not ready), once", "any", "crit:2", false},
    {"critical error (drive not ready), from then on", "any", "crit:2", true},
    {"short write, once", "write", "short:0", false},
    {"short write, from then on", "write", "short:0", true},
    {"short read, once", "read", "short:1", false},
    {"short read, from then on", "read", "short:1", true},
};

// Every run is bounded: a sweep that meets this many DOS calls has found a
// program that never ends.
constexpr std::uint32_t MAX_RUNS = 400;

// The rebuild's outcomes as its README table gives them.
bool documentedFailure(const std::string& out) {
    static const char* const messages[] = {
        "Could not find QUORVEX.DAT file!!!",
        "Error encountered reading QUORVEX.DAT!!!",
        "Attempted to open ",
        "Error encountered trying to read in record size",
        "Error encountered opening CNAMES for writing!!!",
        "Error encountered trying to locate conference (",
        "Error encountered reading in data for conference #",
        "Error encountered writing CNAMES!!!",
    };
    for (const char* message : messages) {
        if (out.find(message) != std::string::npos) return true;
    }
    return false;
}

// The rebuild swept: mkcnames on a board of a few hundred conferences, so
// that the data file takes several reads and CNAMES several writes.
SweepSubject rebuildSubject() {
    SweepSubject subject;
    subject.name = "mkcnames";
    subject.prepare = [](const std::string& root) { testsupport::RebuildBoard::lay(root); };
    subject.run = [](const std::string& root, const std::vector<std::string>& env) {
        return testsupport::RebuildBoard::run(root, env);
    };
    subject.check = [](const std::string& root, const SweepRun& run) {
        const ProgramResult& r = run.result;
        const testsupport::RebuildBoard board(root);
        EXPECT_FALSE(r.timedOut);
        // Standard output is a DOS handle too. A fault that takes the first
        // message stops the run before CNAMES is touched (status 1); one that
        // takes "Created!" comes after the new CNAMES is in place (status 0).
        // Either way the lost message is said on standard error.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        const std::string cnames = board.cnames();
        if (r.status == 0) {
            EXPECT_TRUE(cnames == testsupport::RebuildBoard::expectedCnames()) << "a run that says done wrote "
                                                                             << cnames.size() << " bytes";
            EXPECT_TRUE(r.out == testsupport::REBUILD_CREATED || run.injectedKind("write")) << r.out;
        } else {
            EXPECT_EQ(cnames, testsupport::RebuildBoard::OLD_CNAMES) << "a failed run changed CNAMES";
            EXPECT_TRUE(documentedFailure(r.out) || run.injectedKind("write")) << r.out;
            // A single fault took the message from standard output; standard
            // error says so. (Faults from then on take that too.)
            if (!documentedFailure(r.out) && run.injected.size() == 1) {
                EXPECT_NE(r.err.find("mkcnames: cannot write standard output"), std::string::npos) << r.err;
            }
        }
        // The unfinished file goes at the exit, unless the fault refuses the
        // delete itself: then the next run must clear it and work.
        if (board.temporaryLeft()) {
            EXPECT_TRUE(run.injectedKind("delete")) << "CNAMES.$$$ left, though no delete was refused";
            const ProgramResult next = testsupport::RebuildBoard::run(root, {});
            EXPECT_EQ(next.status, 0) << next.out << next.err;
            EXPECT_FALSE(board.temporaryLeft());
            EXPECT_EQ(board.cnames(), testsupport::RebuildBoard::expectedCnames());
        }
        if (r.out.find("Error encountered reading QUORVEX.DAT!!!") != std::string::npos) {
            EXPECT_EQ(testsupport::countOf(r.err, "Error Reading File"), 1u) << r.err;
        }
        // A write the file layer gave up on is reported once, on standard error.
        if (r.out.find("Error encountered writing CNAMES!!!") != std::string::npos) {
            EXPECT_LE(testsupport::countOf(r.err, "Error Writing File"), 1u) << r.err;
            if ((run.injectedKind("write") || run.injectedKind("rename")) && !run.injectedKind("commit")) {
                EXPECT_EQ(testsupport::countOf(r.err, "Error Writing File"), 1u) << r.err;
            }
        }
    };
    return subject;
}

// A whole door session swept: qvxdemo from start-up to exit on a copy of the
// sample board, the caller answering the colour prompt.
constexpr int DOOR_FATAL = 99;

SweepSubject doorSubject() {
    SweepSubject subject;
    subject.name = "qvxdemo";
    subject.prepare = [](const std::string& root) { testsupport::DemoBoard::lay(root); };
    subject.run = [](const std::string& root, std::vector<std::string> env) {
        // Waits take no real time: the caller's bytes are there when asked for.
        env.push_back("DOS_CLOCK=virtual");
        return testsupport::runDemo(root, env);
    };
    subject.check = [](const std::string& root, const SweepRun& run) {
        const ProgramResult& r = run.result;
        const std::string main = testsupport::DemoBoard::main(root);
        EXPECT_FALSE(r.timedOut) << r.out;
        EXPECT_TRUE(r.status == 0 || r.status == DOOR_FATAL) << "status " << r.status << "\n" << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        const std::string sys = testsupport::readWholeFile(main + "/quorvex.sys");
        const std::string users = testsupport::readWholeFile(main + "/users.sys");
        const std::string log = testsupport::readWholeFile(main + "/caller");
        const std::string sysBefore = testsupport::DemoBoard::sample("quorvex.sys");
        const std::string usersBefore = testsupport::DemoBoard::sample("users.sys");
        const std::string logBefore = testsupport::DemoBoard::sample("caller");
        EXPECT_TRUE(sys == sysBefore || testsupport::demoSysWhole(sys)) << "QUORVEX.SYS half written";
        EXPECT_TRUE(users == usersBefore || users == testsupport::demoWritten().users) << "USERS.SYS half written";
        std::string why;
        EXPECT_TRUE(testsupport::demoLogWhole(log, &why))
            << "caller log: " << why << "\n" << log.substr(std::min(log.size(), logBefore.size()));
        if (r.status == DOOR_FATAL) {
            // Standard error is a DOS handle too: its writes may be what fails.
            EXPECT_TRUE(r.err != "" || run.injectedKind("write")) << "a fatal exit without its message";
            EXPECT_EQ(sys, sysBefore) << "a fatal exit writes nothing back";
        }
        // A door that ended normally but could not update USERS.SYS, or
        // could not hand QUORVEX.SYS back, says so in the log (unless the
        // fault went on to take the report's own writes too).
        const bool answered = log.find(testsupport::demoLogLine("Deep blue")) != std::string::npos;
        const bool usersUpdated = users == testsupport::demoWritten().users;
        const bool sysHandedBack = sys != sysBefore;
        const std::string logged = log.substr(std::min(log.size(), logBefore.size()));
        if (r.status == 0 && run.injected.size() == 1) {
            if (answered && !usersUpdated) {
                EXPECT_TRUE(testsupport::demoLogReportsError(logged)) << "a failed update of USERS.SYS not reported\n"
                                                                      << logged;
            }
            // (A door that never found QUORVEX.DAT ends before its log opens.)
            if (!sysHandedBack && log.size() > logBefore.size()) {
                EXPECT_TRUE(testsupport::demoLogReportsError(logged)) << "QUORVEX.SYS not handed back, not reported\n"
                                                                      << logged;
            }
        }
    };
    return subject;
}

struct SweepCase {
    SweepSubject subject;
    SweepFault fault;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.subject.name << ", " << c.fault.name; }

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryCallFailsInItsTurn) {
    testsupport::TempDir dir;
    const SweepCase& c = GetParam();
    const testsupport::SweepFigures figures = testsupport::sweepFaults(c.subject, c.fault, dir.path(), MAX_RUNS);
    EXPECT_GT(figures.injections, 0u) << "the fault never struck: the sweep proved nothing";
}

std::vector<SweepCase> sweepCases() {
    const SweepSubject subjects[] = {rebuildSubject(), doorSubject()};
    std::vector<SweepCase> cases;
    for (const SweepSubject& subject : subjects) {
        for (const SweepFault& fault : FAULTS) cases.push_back({subject, fault});
    }
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<SweepCase>& info) {
    std::string name = std::string(info.param.subject.name) + "_" + info.param.fault.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultSweep, ::testing::ValuesIn(sweepCases()), caseName);

}  // namespace
