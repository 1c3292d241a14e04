/*
 * Drives the recordings through their public functions and reads the files back as JSON. For the
 * caller's side a loopback line takes the modem's place, so what was sent on can be held against
 * what was recorded. The virtual clock makes event times exact. Recordings outlive a boot, so the
 * fixture closes them after each test. Failures are tried at the opening, at the header and in the
 * middle of a session.
 */
#include "platform/session_recording.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/console_socket.h"
#include "platform/line_transports.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

// Set while the program's static objects are built, before a test runs. The last argument 0 leaves
// a value already in the environment as it is.
const bool headlessByDefault = [] {
    setenv("DOS_CONSOLE", "none", 0);
    return true;
}();

// One JSON value per line, the header first. The text has to end with a newline, as a recorded
// line does; a line cut short makes parse throw and the test fail.
std::vector<nlohmann::json> lines(const std::string& path) {
    std::vector<nlohmann::json> out;
    const std::string text = testsupport::readWholeFile(path);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

class SessionRecordingTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override { pc::useVirtualClock(pc::DosDate{2026, 12, 20, 0}, pc::DosTime{19, 30, 0, 0}); }
    // The recordings close while their folder still exists, as dir is destroyed after TearDown.
    // The overrides go before the boot, which reads them.
    void TearDown() override {
        pc::closeConsoleSocket();
        pc::closeRecordings();
        pc::clearSettingOverrides();
        pc::useHostClock();
        pc::boot();
    }
};

TEST_F(SessionRecordingTest, TheCallersBytesAsUtf8EventsOnThePcsClock) {
    const std::string path = dir.file("caller.cast");
    ASSERT_TRUE(testsupport::writeWholeFile(path, "an older recording, longer than the new one will be"));
    pc::overrideSetting("RECORD", path.c_str());
    pc::LoopbackLine modem;
    pc::LinePeer* line = pc::recordLine(1, &modem);
    ASSERT_NE(line, &modem);
    for (const char c : std::string("\xC9\xCD\x1b[1;33mHi\r\n\x07")) line->transmit(static_cast<std::uint8_t>(c));
    // The first event is still pending here. It keeps the time of its first byte, 0.0, although it
    // is flushed 1.5 seconds later; the '!' sent afterwards gets 1.5.
    pc::advanceClock(1500000000);
    pc::flushRecordings();
    EXPECT_TRUE(line->transmitIfRoom('!'));
    pc::closeRecordings();
    EXPECT_EQ(modem.fromUart, "\xC9\xCD\x1b[1;33mHi\r\n\x07!") << "the caller gets the bytes as they were";

    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::vector<nlohmann::json> got = lines(path);
    ASSERT_EQ(got.size(), 3u) << testsupport::readWholeFile(path);
    EXPECT_EQ(got[0]["version"], 2);
    EXPECT_EQ(got[0]["width"], 80);
    EXPECT_EQ(got[0]["height"], 25);
    EXPECT_TRUE(got[0]["timestamp"].is_number());
    EXPECT_EQ(got[1], nlohmann::json::parse(R"([0.0, "o", "╔═\u001b[1;33mHi\r\n\u0007"])"));
    EXPECT_EQ(got[2], nlohmann::json::parse(R"([1.5, "o", "!"])"));
}

TEST_F(SessionRecordingTest, ARecordingThatCannotBeWrittenLeavesTheLineAsItIs) {
    struct Case {
        const char* name;
        std::string path;
    };
    // The two cases fail at different steps: the first cannot create the file, while /dev/full
    // opens but refuses the header.
    const Case cases[] = {
        {"a folder that is not there", dir.file("missing/caller.cast")},
        {"a full disk", "/dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::overrideSetting("RECORD", c.path.c_str());
        pc::LoopbackLine modem;
        testing::internal::CaptureStderr();
        EXPECT_EQ(pc::recordLine(1, &modem), &modem);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("DOS_RECORD: "), std::string::npos) << err;
        EXPECT_NE(err.find("the session is not recorded"), std::string::npos) << err;
    }
}

// The disk fills in the middle of a session (a file-size limit): the
// recording ends with its last whole line, the caller's bytes go on.
TEST_F(SessionRecordingTest, AWriteThatFailsEndsTheRecordingNotTheSession) {
    const std::string path = dir.file("caller.cast");
    testsupport::WaitingChild child([&] {
        // Ignored, so that a write past the limit fails with an error instead of ending the
        // process. Both this and the limit hold for a whole process, hence the child.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{300, 300};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
        pc::overrideSetting("RECORD", path.c_str());
        pc::LoopbackLine modem;
        pc::LinePeer* line = pc::recordLine(1, &modem);
        if (line == &modem) return false;
        testing::internal::CaptureStderr();
        // An event's line is 60 bytes and the header about 90, so three events fit into 300 bytes,
        // at about 270. The fourth is written in part, cut off again and ends the recording; the
        // other six reach just the modem.
        for (int event = 0; event < 10; ++event) {
            for (int i = 0; i < 40; ++i) line->transmit('x');
            pc::flushRecordings();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        pc::closeRecordings();
        const std::string file = testsupport::readWholeFile(path);
        return modem.fromUart == std::string(400, 'x') && err.find("the rest of the session is not recorded") != std::string::npos &&
               file.size() <= 300 && file.back() == '\n';
    });
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.finish());
}

TEST_F(SessionRecordingTest, TheLocalScreenAsFramesOfWhatChanged) {
    const std::string path = dir.file("local.cast");
    pc::overrideSetting("RECORD_LOCAL", path.c_str());
    pc::boot();
    pc::consoleSocket.frameInterval = 0;
    // Character 0xDB is the full block; attribute 0x1E is bright yellow on blue, which ANSI writes
    // as 1;33;44.
    pc::poke8(pc::FarPtr{pc::COLOR_SEGMENT, 0}, 0xDB);
    pc::poke8(pc::FarPtr{pc::COLOR_SEGMENT, 1}, 0x1E);
    pc::pollConsoleSocket();
    pc::pollConsoleSocket();   // nothing changed: no frame
    pc::advanceClock(250000000);
    // Row 3, column 10, counted from 0, is at byte 500, two bytes to a cell. ANSI counts from 1,
    // so the frame has to place it at 4;11.
    pc::poke8(pc::FarPtr{pc::COLOR_SEGMENT, 2 * (3 * 80 + 10)}, 'A');
    pc::pollConsoleSocket();
    pc::closeConsoleSocket();
    pc::closeRecordings();
    const std::vector<nlohmann::json> got = lines(path);
    ASSERT_EQ(got.size(), 3u) << testsupport::readWholeFile(path);
    const std::string first = got[1][2];
    EXPECT_EQ(first.substr(0, 8), "\x1b[0m\x1b[2J") << "the first frame draws the whole screen";
    EXPECT_NE(first.find("\x1b[1;1H\x1b[0;1;33;44m█"), std::string::npos) << first;
    EXPECT_EQ(got[2][0], 0.25);
    const std::string second = got[2][2];
    // Compared up to the sequence that shows or hides the cursor. Just the character was poked, so
    // its colours are those the cell had, black on black.
    EXPECT_EQ(second.substr(0, second.find("\x1b[?25")), "\x1b[4;11H\x1b[0;30;40mA\x1b[1;1H") << "only the cell that changed";
}

}  // namespace
