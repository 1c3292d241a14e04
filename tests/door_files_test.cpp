// The door's own files as a board's door meets them: qvxdemo run whole on a
// copy of the sample board (its caller on stdio), with links, FIFOs and
// files of the wrong size planted where QUORVEX.SYS, USERS.SYS and the
// caller log belong.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/door_session.h"
#include "tests/support/line_caller.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::DemoBoard;
using testsupport::readWholeFile;
using testsupport::TempDir;
using testsupport::writeWholeFile;

constexpr char REFUSED[] = "Error Opening File ";
constexpr char ACCESS_DENIED[] = "(Access denied)";

struct Board {
    TempDir dir;
    Board() { DemoBoard::lay(dir.path()); }
    std::string main(const std::string& name) const { return DemoBoard::main(dir.path()) + "/" + name; }
};

}  // namespace

// A link in the place of a file the door writes is never written through,
// whether it leads to a file or to nothing yet: the refusal is a file error
// the sysop is told of (standard error, with no console), and the file it
// leads to keeps every byte. A log that cannot be opened ends the door as
// the configuration's fault (99); the others leave the session to go on.
TEST(DoorFiles, NoWriteGoesThroughALinkInTheFilesPlace) {
    struct Case {
        const char* name;
        const char* file;      // the board's name for it
        const char* dosName;   // as the door names it in the report
        bool toNothing;
        int status;
    };
    const Case cases[] = {
        {"QUORVEX.SYS", "quorvex.sys", "QUORVEX.SYS", false, 0},
        {"QUORVEX.SYS to nothing", "quorvex.sys", "QUORVEX.SYS", true, 0},
        {"USERS.SYS", "users.sys", "USERS.SYS", false, 0},
        {"the caller log", "caller", "C:\\QVX\\MAIN\\CALLER", false, 99},
        {"the caller log to nothing", "caller", "C:\\QVX\\MAIN\\CALLER", true, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        TempDir elsewhere;
        const std::string victim = elsewhere.file("victim");
        // A short file: a log line at its start would have overwritten it.
        if (!c.toNothing) ASSERT_TRUE(writeWholeFile(victim, std::string(59, 'v')));
        std::filesystem::remove(board.main(c.file));
        ASSERT_EQ(symlink(victim.c_str(), board.main(c.file).c_str()), 0);
        testsupport::DemoCall call;
        call.seconds = 10;
        const testsupport::ProgramResult r = testsupport::runDemo(board.dir.path(), {}, call);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.toNothing) {
            EXPECT_FALSE(testsupport::fileExists(victim));
        } else {
            EXPECT_EQ(readWholeFile(victim), std::string(59, 'v'));
        }
        EXPECT_NE(r.err.find(std::string(REFUSED) + c.dosName + " " + ACCESS_DENIED), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(board.main(c.file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays as the host left it";
    }
}

// A FIFO where a file belongs is refused at once rather than waited on: the
// door ends within its session's time, and never opens the FIFO for its
// write-back (which held the exit, and the node, for ever).
TEST(DoorFiles, AFifoInTheFilesPlaceNeverHoldsTheDoor) {
    struct Case {
        const char* file;
        const char* dosName;
        int status;
    };
    // DOS's search lists no FIFO, so USERS.SYS is not there (its own message
    // on the caller's screen); the others are found and refused.
    const Case cases[] = {
        {"quorvex.sys", "QUORVEX.SYS", 0},
        {"users.sys", nullptr, 0},
        {"caller", "C:\\QVX\\MAIN\\CALLER", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Board board;
        std::filesystem::remove(board.main(c.file));
        ASSERT_EQ(mkfifo(board.main(c.file).c_str(), 0644), 0);
        testsupport::DemoCall call;
        call.seconds = 10;
        const testsupport::ProgramResult r = testsupport::runDemo(board.dir.path(), {}, call);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.dosName != nullptr) {
            EXPECT_NE(r.err.find(std::string(REFUSED) + c.dosName + " " + ACCESS_DENIED), std::string::npos) << r.err;
        }
    }
}

// A QUORVEX.SYS whose record start-up could not take is the host's, whatever
// its size: a 0-byte file stays empty as a 1- or 143-byte one stays as it
// was. One that is missing is made, as the host expects.
TEST(DoorFiles, AnExchangeFileOfTheWrongSizeIsNeverWrittenOver) {
    for (const std::size_t size : {0u, 1u, 143u}) {
        SCOPED_TRACE(size);
        Board board;
        const std::string before(size, 'h');
        ASSERT_TRUE(writeWholeFile(board.main("quorvex.sys"), before));
        testsupport::DemoCall call;
        call.seconds = 10;
        const testsupport::ProgramResult r = testsupport::runDemo(board.dir.path(), {}, call);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readWholeFile(board.main("quorvex.sys")), before);
    }
    Board board;
    std::filesystem::remove(board.main("quorvex.sys"));
    testsupport::DemoCall call;
    call.seconds = 10;
    const testsupport::ProgramResult r = testsupport::runDemo(board.dir.path(), {}, call);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readWholeFile(board.main("QUORVEX.SYS")).size(), 144u);
}

// SIGTERM (a BBS package stopping its node), SIGHUP (the pty of a stdio door
// whose caller hung up) and SIGINT end the door as a dropped carrier does:
// status 0, QUORVEX.SYS written back with the minutes left, USERS.SYS as
// the host left it (only a session that reaches its end updates it), the
// log in whole lines and without the answer never given.
TEST(DoorFiles, StopSignalsEndTheSessionAsALostCallersWithTheStateHandedBack) {
    for (const int stop : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(stop);
        Board board;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        testsupport::ChildProgram door;
        ASSERT_TRUE(door.start(testsupport::builtProgram("qvxdemo"), {}, DemoBoard::main(board.dir.path()),
                               {"DOS_DRIVE_C=" + board.dir.path(), "DOS_COM1=stdio", "DOS_CONSOLE=none"}, pair[1],
                               pair[1]));
        close(pair[1]);
        testsupport::LineCaller caller(pair[0], false);
        ASSERT_TRUE(caller.waitFor(testsupport::DEMO_FIELD)) << caller.received();
        ASSERT_EQ(kill(door.pid(), stop), 0);
        EXPECT_EQ(door.wait(10), 0) << door.errorOutput();
        EXPECT_EQ(door.errorOutput(), "");
        EXPECT_TRUE(caller.waitForHangUp(5));
        const std::string sys = readWholeFile(board.main("quorvex.sys"));
        EXPECT_NE(sys, DemoBoard::sample("quorvex.sys")) << "the state went back to the host";
        EXPECT_TRUE(testsupport::demoSysWhole(sys));
        EXPECT_EQ(readWholeFile(board.main("users.sys")), DemoBoard::sample("users.sys"));
        std::string why;
        const std::string log = readWholeFile(board.main("caller"));
        EXPECT_TRUE(testsupport::demoLogWhole(log, &why)) << why;
        EXPECT_EQ(log.find("Favourite colour"), std::string::npos);
    }
}
