// A board folder whose file system does not keep the locks is refused by
// every program at start, before it reads or writes a file of the board:
// the sysop learns which folder and why, and no node runs unguarded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/door_session.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::DemoBoard;

struct ProgramCase {
    const char* program;
    std::vector<std::string> args;   // "{main}" stands for the board's main folder
};

TEST(LockProbeProgram, EveryProgramRefusesABoardFolderWithoutLocksBeforeItStarts) {
    const ProgramCase cases[] = {
        {"mkcnames", {"{main}/quorvex.dat"}},
        {"qvxlog", {"{main}/quorvex.dat", "never written"}},
        {"qvxdemo", {}},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.program);
        testsupport::TempDir dir;
        DemoBoard::lay(dir.path());
        const std::string main = DemoBoard::main(dir.path());
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (const std::size_t at = a.find("{main}"); at != std::string::npos) a.replace(at, 6, main);
            args.push_back(a);
        }
        testsupport::ProgramOptions options;
        options.workDir = main;
        options.timeoutMs = 20000;
        // The probe's first lock refused, as a mount without a lock service refuses it.
        options.env = {"DOS_DRIVE_C=" + dir.path(), "DOS_CONSOLE=none", "DOS_FAULTS=probe:0:1:errno:95"};
        const testsupport::ProgramResult r = testsupport::runProgram(testsupport::builtProgram(c.program), args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Board folder " + dir.path() + " (DOS_DRIVE_C=" + dir.path() +
                             ") does not keep locks between opens: a lock was refused (Operation not supported). "
                             "Nodes sharing it could overwrite each other's files; not starting.\n");
        EXPECT_EQ(testsupport::readWholeFile(main + "/caller"), DemoBoard::sample("caller"));
        EXPECT_EQ(testsupport::readWholeFile(main + "/quorvex.sys"), DemoBoard::sample("quorvex.sys"));
        EXPECT_FALSE(testsupport::fileExists(main + "/CNAMES")) << "the rebuild ran";
    }
}

}  // namespace
