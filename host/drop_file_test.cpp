// Drop files through door start-up on a copy of the sample board: what each
// field of DOOR32.SYS and DOOR.SYS becomes, the line the caller gets, the
// refusals with their file, line and fault, and that such a session hands
// nothing back.
#include "host/drop_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "comm/comm_session.h"
#include "comm/session_clock.h"
#include "comm/uart_driver.h"
#include "door/door_exit.h"
#include "door/door_start.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/users_sys.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "platform/settings.h"
#include "platform/uart.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tests/support/sample_board.h"
#include "util/door_state.h"

namespace {

using testsupport::SampleBoardTest;

// The lines of a file, each ended by CR LF.
std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::vector<std::string> door32(const std::string& commType = "1", const std::string& handle = "0") {
    return {commType, handle, "38400", "Other BBS 1.0", "42", "JANE Q DOE", "Janey", "100", "30", "1", "3"};
}

// DOOR.SYS with the lines a door reads set and the others as boards write them.
std::vector<std::string> doorSys(const std::string& port = "COM1:", const std::string& graphics = "GR") {
    std::vector<std::string> lines(DOOR_SYS_LINES, "");
    const std::pair<int, std::string> set[] = {
        {1, port},           {2, "19200"},   {3, "8"},           {4, "2"},           {5, "19200"}, {6, "Y"},
        {7, "Y"},            {8, "Y"},       {9, "Y"},           {10, "john smith"}, {11, "Lake City, ST"},
        {12, "555-1212"},    {13, "555-1313"}, {14, "SECRET"},   {15, "20"},         {16, "12"},
        {17, "01-01-27"},    {18, "2700"},   {19, "45"},         {20, graphics},     {21, "24"},
        {22, "N"},           {26, "17"},     {36, "Smithy"},
    };
    for (const auto& [line, text] : set) lines[line - 1] = text;
    return lines;
}

class DropFileTest : public SampleBoardTest {
protected:
    void SetUp() override {
        SampleBoardTest::SetUp();
        // A board of another package keeps no exchange file.
        std::remove(nodeFile("quorvex.sys").c_str());
    }
    void TearDown() override {
        for (const int fd : sockets_) close(fd);
        sockets_.clear();
        SampleBoardTest::TearDown();
    }

    // Writes the drop file and names it by DOS_DROPFILE.
    std::string name(const std::string& fileName, const std::string& bytes) {
        const std::string path = dir.file(fileName);
        EXPECT_TRUE(testsupport::writeWholeFile(path, bytes));
        pc::overrideSetting("DROPFILE", path.c_str());
        return path;
    }
    int start(std::uint16_t flags = 0) { return startDoor("DEMO", 0, 0, flags); }
    // One end of a socket pair for the door; the other is the test's.
    int socketForDoor(int& callerEnd) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        sockets_.push_back(pair[1]);
        callerEnd = pair[1];
        return pair[0];   // the door's line closes it
    }
    bool noQuorvexSysAnywhere() const {
        return !testsupport::fileExists(nodeFile("quorvex.sys")) && !testsupport::fileExists(nodeFile("QUORVEX.SYS")) &&
               !testsupport::fileExists(dir.file("QUORVEX.SYS")) && !testsupport::fileExists(dir.file("qvx/QUORVEX.SYS"));
    }

private:
    std::vector<int> sockets_;
};

struct CallerCase {
    const char* name;
    const char* fileName;
    std::string bytes;
    CommMode mode;
    const char* userName;
    const char* firstName;
    std::int16_t security;
    std::int32_t minutes;
    std::uint8_t graphics;
    std::int32_t record;
    std::int16_t node;
    std::uint8_t dataBits;
};

const CallerCase CALLER_CASES[] = {
    {"DOOR32.SYS serial on the DOS_COM1 line", "DOOR32.SYS", crlf(door32()), CommMode::Remote, "JANE Q DOE", "Jane", 100,
     30, 1, 42, 3, 8},
    {"DOOR32.SYS local, ASCII", "door32.sys",
     crlf({"0", "0", "0", "Other BBS", "1", "SYSOP NAME", "", "255", "120", "0", "1"}), CommMode::Local, "SYSOP NAME",
     "Sysop", 255, 120, 0, 1, 1, 8},
    {"DOOR.SYS on a port, ANSI", "DOOR.SYS", crlf(doorSys()), CommMode::Remote, "john smith", "John", 20, 45, 1, 17, 2, 8},
    {"DOOR.SYS COM0: is local", "Door.Sys", crlf(doorSys("COM0:", "NG")), CommMode::Local, "john smith", "John", 20, 45,
     0, 17, 2, 8},
    {"DOOR.SYS seven-bit", "door.sys", crlf(doorSys("COM2", "7e")), CommMode::Remote, "john smith", "John", 20, 45, 0,
     17, 2, 7},
    {"any name: 11 lines are DOOR32.SYS", "drop.txt", crlf(door32()), CommMode::Remote, "JANE Q DOE", "Jane", 100, 30, 1,
     42, 3, 8},
    {"any name: 11 lines and empty ones after them are DOOR32.SYS", "drop.txt", crlf(door32()) + "\r\n\r\n",
     CommMode::Remote, "JANE Q DOE", "Jane", 100, 30, 1, 42, 3, 8},
    {"any name: 52 lines, the last ones empty, are DOOR.SYS", "drop.txt", crlf(doorSys()), CommMode::Remote, "john smith", "John", 20, 45, 1,
     17, 2, 8},
    {"bare LF, trailing blanks and an end-of-file mark", "DOOR32.SYS",
     "1 \n0\t\n38400\nX\n42  \nJANE Q DOE   \nJaney\n100\n30\n1\n3\n\x1A" "garbage", CommMode::Remote, "JANE Q DOE",
     "Jane", 100, 30, 1, 42, 3, 8},
};

TEST_F(DropFileTest, EachFieldReachesTheSessionAsTheExchangeFilesWould) {
    for (const CallerCase& c : CALLER_CASES) {
        restart();
        name(c.fileName, c.bytes);
        ASSERT_EQ(start(START_USERS_SYS), 0) << c.name << ": " << dropFile.message;
        EXPECT_STREQ(dropFile.message, "") << c.name;
        EXPECT_EQ(doorState.commMode, c.mode) << c.name;
        EXPECT_EQ(commSession.commOpened, c.mode == CommMode::Remote ? 1 : 0) << c.name;
        EXPECT_STREQ(doorUser.userName, c.userName) << c.name;
        EXPECT_STREQ(doorUser.firstName, c.firstName) << c.name;
        EXPECT_EQ(doorUser.securityLevel, c.security) << c.name;
        EXPECT_GE(minutesLeft(), c.minutes - 1) << c.name;
        EXPECT_LE(minutesLeft(), c.minutes) << c.name;
        EXPECT_EQ(doorState.graphicsMode, c.graphics) << c.name;
        EXPECT_EQ(qvxSys.userRecordNumber, c.record) << c.name;
        EXPECT_EQ(qvxConfig.nodeNumber, c.node) << c.name;
        EXPECT_EQ(qvxSys.dataBits, c.dataBits) << c.name;
        EXPECT_STREQ(qvxSys.logonTimeText, "12:00:00") << c.name << ": the caller logs on to the door now";
        EXPECT_EQ(qvxSys.fromDropFile, 1) << c.name;
        EXPECT_EQ(usersSys.recordLoaded, 1) << c.name << ": the board folder's USERS.SYS is loaded as usual";
    }
}

// The drop file's identity stays the caller's over the USERS.SYS record, and
// the fields USERS.SYS would give come from DOOR.SYS when there is none.
TEST_F(DropFileTest, WithoutUsersSysTheDoorRunsOnTheDropFilesFields) {
    std::remove(nodeFile("users.sys").c_str());
    name("DOOR.SYS", crlf(doorSys()));
    ASSERT_EQ(start(START_USERS_SYS), 0) << "a missing USERS.SYS is no refusal here";
    EXPECT_EQ(usersSys.recordLoaded, 0);
    EXPECT_STREQ(usersSys.usersSysPath, "");
    EXPECT_STREQ(usersSys.record.city, "Lake City, ST");
    EXPECT_EQ(usersSys.record.pageLength, 24);
    EXPECT_STREQ(dropFile.alias, "Smithy");
    EXPECT_EQ(received().find("USERS.SYS file."), std::string::npos);
}

TEST_F(DropFileTest, AtTheEndNothingIsWrittenForTheOtherPackage) {
    const std::string drop = crlf(door32());
    const std::string path = name("DOOR32.SYS", drop);
    const std::string usersBefore = sample("users.sys");
    ASSERT_EQ(start(START_USERS_SYS), 0);
    EXPECT_EQ(writeQvxSys(), 0) << "the sysop keys' write-back";
    EXPECT_EQ(exitCodeOf([] { finishDoor(true); }), 0);
    EXPECT_TRUE(noQuorvexSysAnywhere());
    EXPECT_EQ(testsupport::readWholeFile(path), drop);
    const std::string users = testsupport::readWholeFile(nodeFile("users.sys"));
    ASSERT_EQ(users.size(), usersBefore.size());
    EXPECT_NE(users, usersBefore) << "USERS.SYS, which the door asked for, is updated as usual";
    EXPECT_EQ(users.substr(40, 11), usersBefore.substr(40, 11)) << "with its own name, not the drop file's";
}

// The port opens at the drop file's speed when it runs at it, else at its
// fastest; the drain waits never count on more than the port gives.
struct SpeedCase {
    const char* speed;
    std::uint16_t divisor;
    std::int32_t connectBps;
    std::int32_t shownBps;
};
constexpr SpeedCase SPEED_CASES[] = {
    {"38400", 3, 38400, 38400},
    {"2400", 48, 2400, 2400},
    {"33600", 1, 33600, 33600},
    {"0", 1, 115200, 0},
    {"921600", 1, 115200, 921600},
};

TEST_F(DropFileTest, ThePortRunsAtTheDropFilesSpeedOrItsFastest) {
    for (const SpeedCase& c : SPEED_CASES) {
        restart();
        std::vector<std::string> lines = door32();
        lines[2] = c.speed;
        name("DOOR32.SYS", crlf(lines));
        ASSERT_EQ(start(), 0) << c.speed;
        ASSERT_EQ(commSession.commOpened, 1) << c.speed;
        EXPECT_EQ(pc::uarts[0].divisor, c.divisor) << c.speed;
        EXPECT_EQ(commLine.connectBps, c.connectBps) << c.speed;
        EXPECT_EQ(qvxSys.effectiveBps, c.shownBps) << c.speed;
    }
}

// Comm type 2 without a DOS_COM1 line: the inherited socket is COM1's line,
// and the board on the other end speaks telnet.
TEST_F(DropFileTest, Door32TelnetPutsTheInheritedSocketOnCom1) {
    pc::attachLine(1, nullptr);
    int caller = -1;
    const int doorEnd = socketForDoor(caller);
    name("DOOR32.SYS", crlf(door32("2", std::to_string(doorEnd))));
    setConfigLine(52, "COM2");
    ASSERT_EQ(start(), 0) << dropFile.message;
    EXPECT_EQ(qvxConfig.comPortNumber, 1) << "the line is COM1's whatever QUORVEX.DAT names";
    ASSERT_EQ(commSession.commOpened, 1);
    printText("over the socket");
    waitOutputDrained(182);
    for (int i = 0; i < 5; ++i) pc::idle();
    std::string got;
    char bytes[512];
    for (ssize_t n; (n = recv(caller, bytes, sizeof bytes, MSG_DONTWAIT)) > 0;) got.append(bytes, static_cast<std::size_t>(n));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(static_cast<unsigned char>(got[0]), 0xFF) << "telnet negotiation first";
    EXPECT_NE(got.find("over the socket"), std::string::npos);
}

// Standard error into a file while it lives: what the sysop of the other
// package finds in its door log.
class StderrCapture {
public:
    explicit StderrCapture(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return testsupport::readWholeFile(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

struct RefusalCase {
    const char* name;
    const char* fileName;   // null: DOS_DROPFILE is empty
    std::string bytes;
    const char* message;    // after "Drop file PATH" (the whole message without a file)
    bool detachCom1 = false;
};

std::vector<std::string> firstLines(std::vector<std::string> lines, std::size_t count) {
    lines.resize(count);
    return lines;
}

std::vector<std::string> with(std::vector<std::string> lines, int line, const std::string& text) {
    lines[line - 1] = text;
    return lines;
}

const RefusalCase REFUSAL_CASES[] = {
    {"DOS_DROPFILE set but empty", nullptr, "", "DOS_DROPFILE is set but names no file"},
    {"a file that is not there", "missing", "", ": no such file"},
    {"too few lines", "DOOR32.SYS", crlf({"1", "0", "38400", "X", "42", "JANE", "J", "100"}),
     ", line 9 (minutes left): missing: the file ends after line 8"},
    {"a DOOR.SYS cut short", "DOOR.SYS", crlf(firstLines(doorSys(), 30)),
     ", line 36 (alias): missing: the file ends after line 30"},
    {"a word for a number", "DOOR32.SYS", crlf(with(door32(), 3, "38k4")), ", line 3 (speed): \"38k4\" is not a number"},
    {"an empty number", "DOOR.SYS", crlf(with(doorSys(), 15, "")), ", line 15 (security level): empty, where a number belongs"},
    {"digits, then a word", "DOOR32.SYS", crlf(with(door32(), 8, "40000x")),
     ", line 8 (security level): \"40000x\" is not a number"},
    {"a minus sign", "DOOR32.SYS", crlf(with(door32(), 9, "-5")), ", line 9 (minutes left): \"-5\" is not a number"},
    {"a number beyond its field", "DOOR32.SYS", crlf(with(door32(), 8, "40000")),
     ", line 8 (security level): 40000 is more than 32767"},
    {"a number beyond 32 bits", "DOOR32.SYS", crlf(with(door32(), 5, "99999999999")),
     ", line 5 (user record): 99999999999 is more than 2147483647"},
    {"a name too long for its field", "DOOR32.SYS", crlf(with(door32(), 6, std::string(26, 'N'))),
     ", line 6 (real name): 26 characters, more than the 25 it may have"},
    {"a line longer than any field", "DOOR.SYS", crlf(with(doorSys(), 11, std::string(300, 'C'))),
     ", line 11 (calling from): longer than 127 characters"},
    {"no name", "DOOR32.SYS", crlf(with(door32(), 6, "   ")), ", line 6 (real name): empty"},
    {"a comm type beyond 2", "DOOR32.SYS", crlf(with(door32(), 1, "3")),
     ", line 1 (comm type): 3 is not 0 (local), 1 (serial) or 2 (telnet)"},
    {"an emulation beyond 4", "DOOR32.SYS", crlf(with(door32(), 10, "5")),
     ", line 10 (emulation): 5 is not 0 (ASCII) to 4 (MaxGraphics)"},
    {"a handle that is no socket", "DOOR32.SYS", crlf(door32("2", "0")),
     ", line 2 (socket handle): 0 is not an open socket of the door"},
    {"a handle that is not open", "DOOR32.SYS", crlf(door32("2", "987654")),
     ", line 2 (socket handle): 987654 is not an open socket of the door"},
    {"a serial handle with no line for it", "DOOR32.SYS", crlf(door32("1")),
     ", line 1 (comm type): a serial handle means nothing here: DOS_COM1 must say what the line is", true},
    {"a port with no line for it", "DOOR.SYS", crlf(doorSys()), ", line 1 (port): COM1: needs DOS_COM1 to say what the line is",
     true},
    {"a port that is none", "DOOR.SYS", crlf(doorSys("LPT1:")), ", line 1 (port): \"LPT1:\" is not a port COM0: to COMn:"},
    {"graphics of no kind known", "DOOR.SYS", crlf(doorSys("COM1:", "RIP")),
     ", line 20 (graphics): \"RIP\" is not GR, NG or 7E"},
    {"control characters are not shown as they are", "DOOR32.SYS", crlf(with(door32(), 3, "\x1b[2J")),
     ", line 3 (speed): \"?[2J\" is not a number"},
    {"a length of neither format", "drop.txt", crlf(std::vector<std::string>(20, "1")),
     ": 20 lines: neither DOOR32.SYS (11 lines) nor DOOR.SYS (52 lines)"},
    {"more than any drop file holds", "DOOR32.SYS", std::string(20000, '1'),
     ": longer than 16384 bytes, more than a drop file holds"},
};

// A bad file: the message names it, its line and its fault; the door runs
// with no caller, as without QUORVEX.SYS, and writes no exchange file.
TEST_F(DropFileTest, ABadFileIsNamedWithItsLineAndLeavesNoCaller) {
    for (const RefusalCase& c : REFUSAL_CASES) {
        restart();
        if (c.detachCom1) pc::attachLine(1, nullptr);
        std::string path;
        if (c.fileName == nullptr) {
            pc::overrideSetting("DROPFILE", "");
        } else if (std::string(c.fileName) == "missing") {
            path = dir.file("DOOR32.SYS");
            pc::overrideSetting("DROPFILE", path.c_str());
        } else {
            path = name(c.fileName, c.bytes);
        }
        StderrCapture err(dir.file("stderr.txt"));
        ASSERT_EQ(start(START_USERS_SYS), 0) << c.name;
        const std::string expected = c.fileName == nullptr ? c.message : "Drop file " + path + c.message;
        EXPECT_EQ(std::string(dropFile.message), expected) << c.name;
        EXPECT_EQ(err.text(), expected + "\n") << c.name << ": standard error has the message alone";
        EXPECT_EQ(doorState.commMode, CommMode::None) << c.name;
        EXPECT_EQ(commSession.commOpened, 0) << c.name;
        EXPECT_EQ(usersSys.recordLoaded, 0) << c.name << ": no caller, no USERS.SYS";
        EXPECT_EQ(exitCodeOf([] { finishDoor(true); }), 0) << c.name;
        EXPECT_TRUE(noQuorvexSysAnywhere()) << c.name;
        EXPECT_EQ(testsupport::readWholeFile(nodeFile("users.sys")), sample("users.sys")) << c.name;
        if (!path.empty() && std::string(c.fileName) != "missing") {
            EXPECT_EQ(testsupport::readWholeFile(path), c.bytes) << c.name;
        }
    }
}

// With the sysop's terminal as the local screen, the refusal is put there
// and held about 3 s, also for a door whose first output would end it (no
// caller, no minutes left).
TEST_F(DropFileTest, OnTheLocalScreenTheRefusalStaysToBeRead) {
    const std::string path = name("DOOR32.SYS", crlf(with(door32(), 3, "fast")));
    ASSERT_EQ(findQvxDat(), true);
    loadQvxConfig();
    pc::hostConsole.mode = pc::ConsoleMode::TERMINAL;
    setCursor(0, 2);
    const std::uint32_t before = pc::biosTickCount();
    StderrCapture err(dir.file("stderr.txt"));
    EXPECT_EQ(readDropFileFrom(path.c_str()), -1);
    pc::hostConsole.mode = pc::ConsoleMode::HEADLESS;
    EXPECT_GE(pc::biosTickCount() - before, 54u);
    const std::string message = "Drop file " + path + ", line 3 (speed): \"fast\" is not a number";
    const auto screen = snapshot(testsupport::SYSOP_SCREEN);
    const std::string shown = rowText(screen, 2) + rowText(screen, 3) + rowText(screen, 4);
    EXPECT_EQ(shown.substr(0, message.size()), message);
    EXPECT_EQ(screen.cells[2 * 80] >> 8, 0x0F);
    EXPECT_EQ(err.text(), message + "\n") << "standard error is no terminal here";
}

// A read DOS refuses for good (retried and reported by the retry layer),
// and one that stops short of the file as a network drive's may: the
// caller is not taken from half a file, whose last field could be cut.
struct ReadFaultCase {
    const char* name;
    pc::FaultEffect effect;
    std::uint16_t shortCount;
    const char* message;
};
constexpr ReadFaultCase READ_FAULT_CASES[] = {
    {"refused", pc::FaultEffect::EXTENDED_ERROR, 0, ": could not be read"},
    {"short in the last field", pc::FaultEffect::SHORT_COUNT, 65, ": could not be read whole"},
};

TEST_F(DropFileTest, AFileReadInPartLeavesNoCaller) {
    for (const ReadFaultCase& c : READ_FAULT_CASES) {
        restart();
        std::vector<std::string> lines = door32();
        lines[10] = "1234";   // a node number a cut would still read as a number
        const std::string bytes = crlf(lines);
        ASSERT_EQ(bytes.size(), 69u) << "the cut at 65 falls inside line 11, after \"12\"";
        const std::string path = name("DOOR32.SYS", bytes);
        ASSERT_EQ(findQvxDat(), true);
        loadQvxConfig();
        pc::Fault fault;
        fault.kind = pc::FaultKind::READ;
        fault.effect = c.effect;
        fault.shortCount = c.shortCount;
        fault.persistent = true;
        pc::injectFault(fault);
        EXPECT_EQ(readDropFileFrom(path.c_str()), -1) << c.name;
        pc::clearFaults();
        EXPECT_EQ(std::string(dropFile.message), "Drop file " + path + c.message) << c.name;
        EXPECT_EQ(doorState.commMode, CommMode::None) << c.name;
        EXPECT_EQ(qvxSys.fromDropFile, 1) << c.name;
    }
}

}  // namespace
