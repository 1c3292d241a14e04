// Sharing between two processes, as DOS with SHARE loaded refuses and allows
// opens, creates, deletes and renames; which refusals go through INT 24h.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/dos_test_drive.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "platform/memory_drive.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

using namespace dos::open;

// Another process (another node) that opens files through DOS when told and
// holds them until told to close them all. One byte a command.
class Peer {
public:
    Peer() {
        int commands[2], answers[2];
        if (::pipe(commands) != 0 || ::pipe(answers) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(commands[1]);
            ::close(answers[0]);
            serve(commands[0], answers[1]);
            ::_exit(0);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        commandFd_ = commands[1];
        answerFd_ = answers[0];
    }
    ~Peer() {
        if (commandFd_ >= 0) ::close(commandFd_);
        if (answerFd_ >= 0) ::close(answerFd_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Open `path` with `openCode` in the other process; true when it opened.
    bool open(const std::string& path, std::uint8_t openCode) {
        const std::string command = std::string(1, 'o') + static_cast<char>(openCode) + path + '\n';
        return ask(command) == 'y';
    }
    void closeAll() { ask("c\n"); }

private:
    char ask(const std::string& command) {
        if (::write(commandFd_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return '-';
        char answer = '-';
        return ::read(answerFd_, &answer, 1) == 1 ? answer : '-';
    }

    static void serve(int in, int out) {
        std::vector<int> held;
        std::string line;
        char c;
        while (::read(in, &c, 1) == 1) {
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            char answer = 'k';
            if (line.size() >= 2 && line[0] == 'o') {
                const int h = dos::openFile(line.c_str() + 2, static_cast<std::uint8_t>(line[1]));
                if (h >= 0) held.push_back(h);
                answer = h >= 0 ? 'y' : 'n';
            } else {
                for (int h : held) dos::closeHandle(h);
                held.clear();
            }
            line.clear();
            (void)!::write(out, &answer, 1);
        }
    }

    pid_t pid_ = -1;
    int commandFd_ = -1;
    int answerFd_ = -1;
};

struct CriticalLog {
    int calls = 0;
    std::uint16_t di = 0;
    std::uint8_t al = 0;
    std::uint8_t answer = 3;   // Fail
};
CriticalLog criticalLog;

void logCritical(pc::Registers& regs) {
    ++criticalLog.calls;
    criticalLog.di = regs.di;
    criticalLog.al = regs.al();
    regs.setAl(criticalLog.answer);
}

// Both nodes on one drive, a host folder or a memory drive (the peer, forked,
// shares the memory drive's files that exist when it starts).
class SharingTest : public dostest::DosFixture, public ::testing::TestWithParam<dostest::DriveKind> {
protected:
    SharingTest() : DosFixture(GetParam()) {}
    void SetUp() override {
        setUpDrive();
        dos::setVector(0x24, pc::farAddressOf(logCritical));
        criticalLog = CriticalLog{};
    }
    void TearDown() override { tearDownDrive(); }
};

INSTANTIATE_TEST_SUITE_P(Drives, SharingTest, dostest::BOTH_DRIVES, dostest::driveName);

// ------------------------------------------------------------ the open matrix

// The documented DOS table of a second open against a first, rows and
// columns in the order compatibility, deny all, deny write, deny read, deny
// none, each with read, write and read/write access.
//   Y opens, N fails with 05h (59h: sharing violation), C fails through INT 24h,
//   1 opens on a read-only file else N, 2 opens on a read-only file else C.
// Between two processes a compatibility open refuses every open of the other
// process unless the file is read-only: the compatibility block is then '2'.
constexpr const char* DOS_TABLE[15] = {
    "YYYNNN1NNNNN1NN",   // compatibility R
    "YYYNNNNNNNNNNNN",   //               W
    "YYYNNNNNNNNNNNN",   //               RW
    "CCCNNNNNNNNNNNN",   // deny all      R
    "CCCNNNNNNNNNNNN",   //               W
    "CCCNNNNNNNNNNNN",   //               RW
    "2CCNNNYNNNNNYNN",   // deny write    R
    "CCCNNNNNNYNNYNN",   //               W
    "CCCNNNNNNNNNYNN",   //               RW
    "CCCNNNNYNNNNNYN",   // deny read     R
    "CCCNNNNNNNYNNYN",   //               W
    "CCCNNNNNNNNNNYN",   //               RW
    "2CCNNNYYYNNNYYY",   // deny none     R
    "CCCNNNNNNYYYYYY",   //               W
    "CCCNNNNNNNNNYYY",   //               RW
};

std::uint8_t openCodeAt(int index) {
    constexpr std::uint8_t SHARES[] = {SHARE_COMPAT, DENY_ALL, DENY_WRITE, DENY_READ, DENY_NONE};
    constexpr std::uint8_t ACCESSES[] = {READ, WRITE, READ_WRITE};
    return static_cast<std::uint8_t>(SHARES[index / 3] | ACCESSES[index % 3]);
}

enum class Outcome { OPENS, REFUSED, CRITICAL, ACCESS_DENIED };

// What a second open from another process must come to.
Outcome expectedBetweenProcesses(int first, int second, bool readOnlyFile) {
    if (readOnlyFile && (openCodeAt(second) & ACCESS_MASK) != READ) return Outcome::ACCESS_DENIED;
    char cell = DOS_TABLE[first][second];
    if (first < 3 && second < 3) cell = '2';
    switch (cell) {
        case 'Y': return Outcome::OPENS;
        case 'N': return Outcome::REFUSED;
        case 'C': return Outcome::CRITICAL;
        case '1': return readOnlyFile ? Outcome::OPENS : Outcome::REFUSED;
        default: return readOnlyFile ? Outcome::OPENS : Outcome::CRITICAL;
    }
}

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::OPENS: return "opens";
        case Outcome::REFUSED: return "sharing violation";
        case Outcome::CRITICAL: return "INT 24h";
        default: return "access denied";
    }
}

TEST_P(SharingTest, EveryOpenAgainstAnOpenOfAnotherProcessFollowsTheDosTable) {
    ASSERT_TRUE(write("normal", "12345678"));
    ASSERT_TRUE(write("readonly", "12345678"));
    ASSERT_TRUE(setMode("readonly", 0444));
    Peer peer;
    for (const bool readOnlyFile : {false, true}) {
        const std::string path = d(readOnlyFile ? "readonly" : "normal");
        for (int first = 0; first < 15; ++first) {
            const bool firstOpens = peer.open(path, openCodeAt(first));
            const bool firstReads = (openCodeAt(first) & ACCESS_MASK) == READ;
            ASSERT_EQ(firstOpens, !readOnlyFile || firstReads) << "first " << first;
            if (!firstOpens) continue;
            for (int second = 0; second < 15; ++second) {
                criticalLog = CriticalLog{};
                const int h = dos::openFile(path.c_str(), openCodeAt(second));
                Outcome seen = Outcome::OPENS;
                if (h < 0) {
                    const std::uint16_t code = dos::getExtendedError().code;
                    seen = code == dos::error::ACCESS_DENIED ? Outcome::ACCESS_DENIED
                           : code == dos::error::FAIL_ON_INT24 && criticalLog.calls == 1 && criticalLog.di == 0x0D
                               ? Outcome::CRITICAL
                               : code == dos::error::SHARING_VIOLATION && criticalLog.calls == 0 ? Outcome::REFUSED
                                                                                                  : Outcome::OPENS;
                }
                if (h >= 0) dos::closeHandle(h);
                const Outcome wanted = expectedBetweenProcesses(first, second, readOnlyFile);
                EXPECT_EQ(h >= 0, wanted == Outcome::OPENS);
                EXPECT_STREQ(outcomeName(seen), outcomeName(wanted))
                    << (readOnlyFile ? "read-only file" : "normal file") << ", first open " << std::hex
                    << int(openCodeAt(first)) << ", second open " << int(openCodeAt(second));
            }
            peer.closeAll();
        }
    }
    EXPECT_EQ(read("normal"), "12345678");
}

TEST_P(SharingTest, CompatibilityOpensOfOneProcessStayDenyNone) {
    // The program's own compatibility opens never refuse each other, whoever
    // else holds the file for reading in a sharing mode.
    ASSERT_TRUE(write("f", "x"));
    Peer peer;   // forked first: a child would hold our opens with us
    const int first = dos::openFile(d("f").c_str(), READ_WRITE);
    ASSERT_GE(first, 0);
    const int second = dos::openFile(d("f").c_str(), READ_WRITE);
    EXPECT_GE(second, 0);
    const int shared = dos::openFile(d("f").c_str(), READ | DENY_NONE);
    EXPECT_GE(shared, 0);
    // ... while another process is kept out of all of them.
    EXPECT_FALSE(peer.open(d("f"), READ));
    EXPECT_FALSE(peer.open(d("f"), READ | DENY_NONE));
    for (int h : {first, second, shared}) dos::closeHandle(h);
    EXPECT_TRUE(peer.open(d("f"), READ_WRITE | DENY_NONE));
}

TEST_P(SharingTest, AnotherProcessesOpenRefusesOursBesideOpensOfOurOwn) {
    // Our own opens of the file sit in the regions with the other process's:
    // they neither hide its open nor count against us.
    ASSERT_TRUE(write("f", "x"));
    Peer peer;
    for (const bool peerFirst : {true, false}) {
        SCOPED_TRACE(peerFirst ? "the other process opened first" : "we opened first");
        int ours = -1;
        if (!peerFirst) ours = dos::openFile(d("f").c_str(), READ | DENY_NONE);
        ASSERT_TRUE(peer.open(d("f"), READ | DENY_NONE));
        if (peerFirst) ours = dos::openFile(d("f").c_str(), READ | DENY_NONE);
        ASSERT_GE(ours, 0);
        // A compatibility open is refused through INT 24h, a deny-read open
        // with error 32; a second open that shares goes through.
        criticalLog = CriticalLog{};
        EXPECT_EQ(dos::openFile(d("f").c_str(), READ_WRITE), -1);
        EXPECT_EQ(criticalLog.calls, 1);
        EXPECT_EQ(dos::openFile(d("f").c_str(), READ | DENY_READ), -1);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION);
        const int again = dos::openFile(d("f").c_str(), READ_WRITE | DENY_NONE);
        EXPECT_GE(again, 0);
        dos::closeHandle(again);
        dos::closeHandle(ours);
        peer.closeAll();
    }
}

// ------------------------------------------------------------ create, delete, rename

constexpr std::uint8_t HOLDER_CODES[] = {READ_WRITE | DENY_NONE, READ | DENY_NONE, READ | SHARE_COMPAT,
                                         READ_WRITE | DENY_ALL, WRITE | DENY_WRITE};

TEST_P(SharingTest, ACreateOfAFileAnotherProcessHoldsIsRefusedAndCutsNothing) {
    ASSERT_TRUE(write("CALLERS", "8 bytes!"));
    Peer peer;
    for (std::uint8_t code : HOLDER_CODES) {
        ASSERT_TRUE(peer.open(d("CALLERS"), code)) << int(code);
        criticalLog = CriticalLog{};
        EXPECT_EQ(dos::createFile(d("CALLERS").c_str(), 0), -1) << int(code);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::FAIL_ON_INT24) << int(code);
        EXPECT_EQ(criticalLog.calls, 1) << int(code);
        EXPECT_EQ(criticalLog.di, 0x0D) << int(code);   // sharing violation
        EXPECT_EQ(criticalLog.al, 3) << int(code);      // on D:
        EXPECT_EQ(read("CALLERS"), "8 bytes!") << int(code);
        peer.closeAll();
    }
    // Let go, the create goes through and cuts the file.
    const int h = dos::createFile(d("CALLERS").c_str(), 0);
    EXPECT_GE(h, 0);
    EXPECT_EQ(read("CALLERS"), "");
}

TEST_P(SharingTest, DeleteAndRenameOfAFileAnotherProcessHoldsAreSharingViolations) {
    ASSERT_TRUE(write("held", "data"));
    Peer peer;
    for (std::uint8_t code : HOLDER_CODES) {
        ASSERT_TRUE(peer.open(d("held"), code)) << int(code);
        EXPECT_EQ(dos::deleteFile(d("held").c_str()), -1) << int(code);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION) << int(code);
        EXPECT_EQ(dos::renameFile(d("held").c_str(), d("moved").c_str()), -1) << int(code);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION) << int(code);
        EXPECT_EQ(read("held"), "data") << int(code);
        EXPECT_FALSE(exists("MOVED")) << int(code);
        peer.closeAll();
    }
    EXPECT_EQ(criticalLog.calls, 0);
    // A file the program holds itself may still go, as before.
    const int own = dos::openFile(d("held").c_str(), READ | DENY_NONE);
    ASSERT_GE(own, 0);
    EXPECT_EQ(dos::renameFile(d("held").c_str(), d("moved").c_str()), 0);
    EXPECT_EQ(dos::deleteFile(d("moved").c_str()), 0);
    EXPECT_FALSE(exists("MOVED"));
}

// A file made after the last fork is this process's alone, and its opens
// are kept in the handle table; a process forked while one is held must
// still meet it, and every open after that fork too.
TEST_P(SharingTest, OpensHeldWhenAnotherProcessStartsDenyItAsWell) {
    ASSERT_TRUE(write("early", "data"));
    const int first = dos::openFile(d("early").c_str(), READ | DENY_WRITE);
    ASSERT_GE(first, 0);
    {
        Peer peer;   // forked while the open is held
        EXPECT_FALSE(peer.open(d("early"), WRITE | DENY_NONE));
        EXPECT_TRUE(peer.open(d("early"), READ | DENY_NONE));
        peer.closeAll();
    }
    EXPECT_EQ(dos::closeHandle(first), 0);
    const int later = dos::openFile(d("early").c_str(), READ | DENY_WRITE);
    ASSERT_GE(later, 0);
    {
        Peer peer;
        EXPECT_FALSE(peer.open(d("early"), WRITE | DENY_NONE));
        peer.closeAll();
    }
    // Our own opens still follow the rules between themselves.
    EXPECT_EQ(dos::openFile(d("early").c_str(), WRITE | DENY_NONE), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION);
    EXPECT_EQ(dos::closeHandle(later), 0);
    const int writer = dos::openFile(d("early").c_str(), WRITE | DENY_NONE);
    EXPECT_GE(writer, 0);
    if (writer >= 0) dos::closeHandle(writer);
}

// A program the node runs inherits its open files, as DOS's child processes
// do, and keeps them when the node closes its own handles: what those opens
// deny still holds until the child lets go of them.
TEST_P(SharingTest, AnOpenAForkedChildInheritedStillDeniesAfterTheParentClosesIt) {
    ASSERT_TRUE(write("inherited", "data"));
    const int h = dos::openFile(d("inherited").c_str(), READ | DENY_WRITE);
    ASSERT_GE(h, 0);
    testsupport::WaitingChild child;   // holds the inherited open until told
    ASSERT_TRUE(child.started());
    EXPECT_EQ(dos::closeHandle(h), 0);
    // Twice: a second open must not find the child's open made over either.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(dos::openFile(d("inherited").c_str(), WRITE | DENY_NONE), -1) << round;
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION) << round;
        const int reader = dos::openFile(d("inherited").c_str(), READ | DENY_NONE);
        EXPECT_GE(reader, 0) << round;
        if (reader >= 0) dos::closeHandle(reader);
    }
    EXPECT_TRUE(child.finish());
    const int writer = dos::openFile(d("inherited").c_str(), WRITE | DENY_NONE);
    EXPECT_GE(writer, 0);
    if (writer >= 0) dos::closeHandle(writer);
}

// ------------------------------------------------------------ files the host lets us write only

// Run `body` in a child process that has given up the superuser's right to
// read and write any file, so that a file's mode bits hold as they do for
// the sysop's nodes. Its results come back as its exit status.
template <typename Body>
void runWithModeBitsHolding(Body body) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(2);
        constexpr std::uint32_t OVERRIDES = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        caps[0].effective &= ~OVERRIDES;
        caps[0].permitted &= ~OVERRIDES;
        caps[0].inheritable &= ~OVERRIDES;
        if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(2);
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures above are the child's";
}

TEST_P(SharingTest, AWriteOnlyFileTakesTheSharingMarkersToo) {
    ASSERT_TRUE(write("wonly", "x"));
    ASSERT_TRUE(setMode("wonly", 0200));
    runWithModeBitsHolding([&] {
        ASSERT_LT(pc::drivefs::open(host("wonly"), O_RDONLY), 0);   // the host lets us write only
        Peer peer;
        ASSERT_TRUE(peer.open(d("wonly"), WRITE | DENY_ALL));
        EXPECT_EQ(dos::openFile(d("wonly").c_str(), WRITE | DENY_ALL), -1);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION);
        EXPECT_EQ(dos::deleteFile(d("wonly").c_str()), -1);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_VIOLATION);
        peer.closeAll();

        // Deny-none writers do not shut each other out, in one process or two.
        ASSERT_TRUE(peer.open(d("wonly"), WRITE | DENY_NONE));
        const int a = dos::openFile(d("wonly").c_str(), WRITE | DENY_NONE);
        const int b = dos::openFile(d("wonly").c_str(), WRITE | DENY_NONE);
        EXPECT_GE(a, 0);
        EXPECT_GE(b, 0);
        EXPECT_EQ(dos::openFile(d("wonly").c_str(), WRITE | DENY_WRITE), -1);
        // An open whose marker byte comes round again to one the program
        // still holds moves on to the next.
        dos::detail::dosState.shareSequence = static_cast<std::uint16_t>(dos::detail::dosState.shareSequence - 2);
        const int c = dos::openFile(d("wonly").c_str(), WRITE | DENY_NONE);
        EXPECT_GE(c, 0);
        for (int h : {a, b, c}) dos::closeHandle(h);
    });
}

TEST_P(SharingTest, RacingDenyAllWritersOfAWriteOnlyFileNeverBothWin) {
    ASSERT_TRUE(write("race", "x"));
    ASSERT_TRUE(setMode("race", 0200));
    constexpr int RACERS = 6;
    constexpr int ROUNDS = 25;
    const std::string path = d("race");
    runWithModeBitsHolding([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            int start[2], results[2], hold[2];
            ASSERT_EQ(::pipe(start), 0);
            ASSERT_EQ(::pipe(results), 0);
            ASSERT_EQ(::pipe(hold), 0);
            pid_t racers[RACERS];
            for (pid_t& racer : racers) {
                racer = ::fork();
                if (racer == 0) {
                    char c;
                    ::close(start[1]);
                    ::close(hold[1]);
                    (void)!::read(start[0], &c, 1);
                    const char won = dos::openFile(path.c_str(), WRITE | DENY_ALL) >= 0 ? 'w' : 'l';
                    (void)!::write(results[1], &won, 1);
                    (void)!::read(hold[0], &c, 1);   // hold until every racer has answered
                    ::_exit(0);
                }
            }
            ::close(start[0]);
            ::close(hold[0]);
            ::close(results[1]);
            ::close(start[1]);   // all go at once
            int winners = 0;
            for (int i = 0; i < RACERS; ++i) {
                char c = 0;
                ASSERT_EQ(::read(results[0], &c, 1), 1);
                if (c == 'w') ++winners;
            }
            ::close(hold[1]);
            ::close(results[0]);
            for (pid_t racer : racers) ::waitpid(racer, nullptr, 0);
            EXPECT_EQ(winners, 1) << "round " << round;
        }
    });
}

// ------------------------------------------------------------ INT 24h and registers

TEST_P(SharingTest, FindDeleteAndRenameCriticalErrorsReachInt24h) {
    ASSERT_TRUE(write("f", "x"));
    struct KindCase {
        const char* name;
        pc::FaultKind kind;
        int (*call)(const std::string& dir);
    };
    const KindCase CASES[] = {
        {"find first", pc::FaultKind::FIND,
         [](const std::string& root) { return dos::findFirst((root + "*.*").c_str(), 0); }},
        {"delete", pc::FaultKind::DELETE,
         [](const std::string& root) { return dos::deleteFile((root + "f").c_str()); }},
        {"rename", pc::FaultKind::RENAME,
         [](const std::string& root) { return dos::renameFile((root + "f").c_str(), (root + "g").c_str()); }},
    };
    for (const KindCase& c : CASES) {
        for (const std::uint8_t answer : {std::uint8_t{3}, std::uint8_t{1}}) {   // Fail, Retry
            ASSERT_TRUE(write("f", "x")) << c.name;
            pc::drivefs::unlink(host("G"));
            criticalLog = CriticalLog{};
            criticalLog.answer = answer;
            pc::Fault fault;
            fault.kind = c.kind;
            fault.effect = pc::FaultEffect::CRITICAL_ERROR;
            fault.criticalCode = 0x02;   // drive not ready
            pc::injectFault(fault);
            const int result = c.call("D:\\");
            EXPECT_EQ(criticalLog.calls, 1) << c.name;
            EXPECT_EQ(criticalLog.di, 0x02) << c.name;
            if (answer == 3) {
                EXPECT_EQ(result, -1) << c.name;
                EXPECT_EQ(dos::getExtendedError().code, dos::error::FAIL_ON_INT24) << c.name;
            } else {
                EXPECT_EQ(result, 0) << c.name << " retried";
            }
            pc::clearFaults();
        }
    }
    // find next too.
    ASSERT_TRUE(write("f", "x"));
    ASSERT_EQ(dos::findFirst("D:\\*.*", 0), 0);
    pc::Fault fault;
    fault.kind = pc::FaultKind::FIND;
    fault.effect = pc::FaultEffect::CRITICAL_ERROR;
    pc::injectFault(fault);
    criticalLog = CriticalLog{};
    EXPECT_EQ(dos::findNext(), -1);
    EXPECT_EQ(criticalLog.calls, 1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::FAIL_ON_INT24);
}

void pokeText(pc::FarPtr at, const std::string& text) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
        pc::poke8(pc::FarPtr{at.segment, static_cast<std::uint16_t>(at.offset + i)},
                  i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
}

TEST_P(SharingTest, RegisterLevelRefusalsGiveAccessDeniedInAxAndSharingViolationIn59h) {
    ASSERT_TRUE(write("held", "x"));
    Peer peer;
    ASSERT_TRUE(peer.open(d("held"), READ_WRITE | DENY_ALL));
    const pc::FarPtr name{0x2000, 0x0000};
    const pc::FarPtr other{0x2000, 0x0100};
    pokeText(name, d("held"));
    pokeText(other, d("moved"));
    struct RegisterCase {
        const char* name;
        std::uint16_t ax;
    };
    constexpr RegisterCase CASES[] = {
        {"open 3Dh", 0x3D00 | READ | DENY_NONE},
        {"delete 41h", 0x4100},
        {"rename 56h", 0x5600},
    };
    for (const RegisterCase& c : CASES) {
        pc::Registers r;
        r.ax = c.ax;
        r.ds = name.segment;
        r.dx = name.offset;
        r.es = other.segment;
        r.di = other.offset;
        pc::softwareInterrupt(0x21, r);
        EXPECT_TRUE(r.carry()) << c.name;
        EXPECT_EQ(r.ax, dos::error::ACCESS_DENIED) << c.name;
        pc::Registers e;
        e.ax = 0x5900;
        pc::softwareInterrupt(0x21, e);
        EXPECT_EQ(e.ax, dos::error::SHARING_VIOLATION) << c.name;
    }
    peer.closeAll();
    pc::Registers r;
    r.ax = 0x5600;
    r.ds = name.segment;
    r.dx = name.offset;
    r.es = other.segment;
    r.di = other.offset;
    pc::softwareInterrupt(0x21, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(read("MOVED"), "x");
}

}  // namespace
