#include "tests/support/door_fixture.h"

#include <filesystem>

#include "comm/comm_session.h"
#include "comm/uart_driver.h"
#include "host/qvx_config.h"
#include "host/qvx_text.h"
#include "platform/clock.h"
#include "platform/serial_board.h"
#include "platform/settings.h"
#include "platform/uart.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tests/support/door_setup.h"
#include "util/program_state.h"
#include "util/text_edit.h"

namespace testsupport {

namespace {

void fillScreen(pc::FarPtr screen) {
    for (int cell = 0; cell < SCREEN_CELLS; ++cell) {
        pc::poke16(pc::FarPtr{screen.segment, static_cast<std::uint16_t>(screen.offset + 2 * cell)}, 0x0720);
    }
}

}  // namespace

void DoorFixture::SetUp() {
    // The one modem lives across the cases of a table (restart): each case
    // gets it as new, or the DTR the last case's port left raised would fall
    // as the new port is reset, and the modem would hang up on the new caller.
    modem = CallerModem{};
    pc::clearSettingOverrides();
    pc::overrideSetting("DRIVE_C", dir.path().c_str());
    LibraryTest::SetUp();
    pc::installSerialHardware();
    pc::setTerminateHook(throwOnExit);
    fillScreen(SYSOP_SCREEN);
    useVgaTextScreen(SYSOP_SCREEN);
    doorState.displayOn = 1;
    doorState.linesPerPage = 23;
    doorState.windowRows = 25;
    doorState.allowAbort = 1;
    doorState.inputColor = 0x0B;
}

void DoorFixture::TearDown() {
    pc::setTerminateHook(nullptr);
    commClose();
    pc::shutdownSerialHardware();
    LibraryTest::TearDown();
    pc::clearSettingOverrides();
    pc::boot();
}

void DoorFixture::openRemote(bool ansi) {
    pc::attachLine(1, &modem);
    configureCom1(19200);
    doorState.ansiControl = ansi ? 1 : 0;
    openComm(0);
    ASSERT_EQ(commSession.commOpened, 1);
}

std::string DoorFixture::received() {
    waitOutputDrained(182);
    for (int i = 0; i < 5; ++i) pc::idle();
    return modem.fromUart;
}

void DoorFixture::writeHostFile(const std::string& name, const std::string& bytes) {
    std::string host = dir.path() + "/";
    for (char c : name) host.push_back(c == '\\' ? '/' : c);
    const auto slash = host.rfind('/');
    std::filesystem::create_directories(host.substr(0, slash));
    ASSERT_TRUE(writeWholeFile(host, bytes));
}

std::string DoorFixture::qvxTextBytes(const std::map<int, std::string>& records, std::size_t size) {
    std::string bytes(size, ' ');
    for (std::size_t r = 0; r * 80 < size; ++r) bytes[r * 80] = '0';
    const std::string version = "7QVXTEXT version 14.5";
    bytes.replace(0, version.size(), version);
    for (const auto& [number, text] : records) {
        const std::size_t at = static_cast<std::size_t>(number) * 80;
        if (at + 80 > bytes.size()) bytes.resize(at + 80, ' ');
        bytes.replace(at, text.size() < 80 ? text.size() : 80, text.substr(0, 80));
    }
    return bytes;
}

void DoorFixture::openQvxTextWith(const std::map<int, std::string>& records) {
    writeHostFile("QVX\\QVXTEXT", qvxTextBytes(records));
    copyBounded(qvxConfig.qvxTextDir, "C:\\QVX\\", sizeof qvxConfig.qvxTextDir);
    openQvxText("");
}

ScreenImage DoorFixture::snapshot(pc::FarPtr screen) {
    ScreenImage image;
    for (int cell = 0; cell < SCREEN_CELLS; ++cell) {
        image.cells.push_back(pc::peek16(pc::FarPtr{screen.segment, static_cast<std::uint16_t>(screen.offset + 2 * cell)}));
    }
    image.row = getRow();
    image.column = getColumn();
    return image;
}

ScreenImage DoorFixture::replayForCaller(const std::string& bytes) {
    const ScreenWriter sysopWriter = screenWriter;
    const VideoInfo sysopVideo = videoInfo;
    const DoorState sysopState = doorState;
    // The replay's bells must not reach the modem again.
    doorState.commMode = CommMode::None;
    screenWriter = ScreenWriter{};
    videoInfo.screen = CALLER_SCREEN;
    fillScreen(CALLER_SCREEN);
    setWindowRows(25);
    std::string terminal;
    for (char c : bytes) {
        if (c == '\f') {
            terminal += "\x1b[2J\x1b[H";
        } else if (c != '\0') {
            terminal.push_back(c);
        }
    }
    writeScreen(terminal.c_str());
    ScreenImage image = snapshot(CALLER_SCREEN);
    screenWriter = sysopWriter;
    videoInfo = sysopVideo;
    doorState = sysopState;
    return image;
}

std::string DoorFixture::rowText(const ScreenImage& image, int row) {
    std::string text;
    for (int c = 0; c < SCREEN_COLUMNS; ++c) text.push_back(static_cast<char>(image.cells[row * SCREEN_COLUMNS + c] & 0xFF));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace testsupport
