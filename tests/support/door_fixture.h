// A door session for unit tests: the PC booted on the virtual clock, drive C:
// in a temporary folder, a VGA screen, the loopback peer as the caller's
// modem, and helpers that write host files, read back what the caller got
// and replay it on a second, blank screen as the caller's terminal would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line_transports.h"
#include "platform/machine.h"
#include "tests/support/library_fixture.h"
#include "tests/support/program_end.h"
#include "tests/support/test_support.h"

namespace testsupport {

inline constexpr pc::FarPtr SYSOP_SCREEN{0xB800, 0};
inline constexpr pc::FarPtr CALLER_SCREEN{0x5000, 0};

// One screen's cells (character and attribute words) and its cursor.
struct ScreenImage {
    std::vector<std::uint16_t> cells;
    int row = 0;
    int column = 0;
    bool operator==(const ScreenImage&) const = default;
};

// The loopback modem, with a caller who may hang up at a moment the test
// chooses: once `hangUpWhen` holds (asked whenever the UART looks at the
// modem lines) the carrier drops and stays down, as it does when the
// caller's modem goes on hook. The UART looks at every interrupt window,
// so the drop lands where the program next runs, before it can read the line.
class CallerModem : public pc::LoopbackLine {
public:
    std::function<bool()> hangUpWhen;
    bool hungUp = false;

    // Whether the program has sent the caller this text so far.
    bool wasSent(std::string_view text) const { return fromUart.find(text) != std::string::npos; }
    std::uint8_t modemLines() override {
        if (!hungUp && hangUpWhen && hangUpWhen()) {
            hungUp = true;
            setCarrier(false);
        }
        return LoopbackLine::modemLines();
    }
};

class DoorFixture : public LibraryTest {
protected:
    CallerModem modem;

    DoorFixture() : LibraryTest(pc::DosDate{2000, 1, 1, 6}, pc::DosTime{12, 0, 0, 0}) {}

    void SetUp() override;
    void TearDown() override;

    // Opens COM1 to the loopback modem for a remote caller.
    void openRemote(bool ansi);
    // Everything the caller has received so far (the modem's output drained).
    std::string received();
    // Types on the caller's keyboard.
    void callerTypes(const std::string& keys) { modem.send(keys); }
    // Writes C:\<name> (a DOS path under drive C:) with these bytes.
    void writeHostFile(const std::string& name, const std::string& bytes);
    // A QVXTEXT of 616 records: record 0 holds the version, the others their
    // text from `records` (colour digit first), blanks otherwise.
    std::string qvxTextBytes(const std::map<int, std::string>& records, std::size_t size = 49280);
    // Opens C:\QVX\QVXTEXT with these records.
    void openQvxTextWith(const std::map<int, std::string>& records);

    static ScreenImage snapshot(pc::FarPtr screen);
    // The caller's bytes written on a blank second screen by the same
    // screen writer, as the caller's ANSI terminal would show them; a
    // terminal without ANSI clears on FF. The sysop's screen is left as it was.
    static ScreenImage replayForCaller(const std::string& bytes);
    static std::string rowText(const ScreenImage& image, int row);
};

}  // namespace testsupport
