// Fuzzes the caller's side of the keyboard: any bytes from the modem through
// readRemoteKey and then through inputLine. Nothing may be read or written
// outside a buffer, no read may wait longer than the waits it documents
// (36 ticks for each byte of a sequence, 12 for a lone ESC), and no byte the
// caller sends may act as a sysop key.
//
// Input: byte 0 the answer length for inputLine, byte 1 its flags' low byte;
// the rest the caller's bytes, sent twice: once read key by key, once typed
// at the prompt.
#include <string>

#include "comm/comm_session.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "fuzz/door_fuzz_support.h"
#include "host/qvx_sys.h"
#include "platform/line_transports.h"
#include "platform/serial_board.h"
#include "platform/uart.h"
#include "session/key_readers.h"
#include "session/line_input.h"
#include "session/session_monitor.h"
#include "session/status_lines.h"
#include "terminal/saved_screens.h"

namespace {

pc::LoopbackLine modem;
int sysopActions = 0;
void countShell() { ++sysopActions; }

// A wait ends once its timer is below zero, a tick past its length; the
// measuring slot and the wait are armed within ticks of their own.
inline constexpr std::int32_t MOST_TICKS_PER_BYTE = SEQUENCE_BYTE_TICKS + 4;
// A prompt the caller's bytes never finish (a Ctrl-K purges the Enter sent
// after them, a sequence swallows it) ends with the keyboard time-out, tick by
// tick on the virtual clock. 200 ticks is longer than any wait a read
// documents, so none is cut short, and passes the last bell mark (182 ticks
// before the end); a minute would cost five times as many ticks an input.
inline constexpr std::int32_t INACTIVITY_TICKS = 200;
// The session starts eight seconds before midnight, so that the time-out
// falls after it: elapsed ticks are measured on spare timer slots, which
// count across it.
inline constexpr std::uint8_t START_SECOND = 52;
inline constexpr int TOTAL_SLOT = 7;
inline constexpr int READ_SLOT = 8;
std::int32_t ticksSince(int slot) { return -timerRemaining(slot); }

void openRemoteSession() {
    fuzzsupport::startLocalSession();
    (void)pc::setTime(23, 59, START_SECOND, 0);
    // The Enter keys waiting for local prompts would answer for the caller.
    while (pc::keysWaiting() != 0) (void)biosKey(0);
    // The boot installed the UARTs; COM1 gets the caller's line.
    modem = pc::LoopbackLine{};
    modem.reportChanges = true;   // changed only through send: the UART may pass it by when settled
    pc::attachLine(1, &modem);
    testsupport::configureCom1(19200);
    openComm(0);
    qvxConfig.sysopShellAllowed = 1;
    sessionMonitor.sysopShell = countShell;
    statusLines.statusPage = 3;
    statusLines.lastStatusPage = 3;
    qvxSys.sysopFlag = ' ';
    qvxSys.localDisplayOn = 1;
    doorState.inactivityTicks = INACTIVITY_TICKS;
    restartInactivityTimer();
}

bool sysopActed() {
    return sysopActions != 0 || statusLines.statusPage != 3 || qvxSys.sysopFlag != ' ' ||
           qvxSys.localDisplayOn != 1 || doorState.inChat != 0 || screenStack.depth != 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 2048) return 0;
    const std::uint16_t length = static_cast<std::uint16_t>(data[0] % 80 + 1);
    const std::uint16_t flags = static_cast<std::uint16_t>(data[1] & ~INPUT_TIMED);
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    sysopActions = 0;
    openRemoteSession();
    try {
        modem.send(bytes);
        startTimer(TOTAL_SLOT, 0);
        // Every byte arrives within a few ticks at 19200 bps; each read takes
        // at least one byte or gives up after its wait.
        for (std::size_t reads = 0; reads <= bytes.size() + 2; ++reads) {
            startTimer(READ_SLOT, 0);
            const std::int16_t key = readRemoteKey();
            if (ticksSince(READ_SLOT) > MOST_TICKS_PER_BYTE) __builtin_trap();
            if (key == KEY_NONE && comPort.rxCount == 0 && modem.toUart.empty()) break;
        }
        if (ticksSince(TOTAL_SLOT) > static_cast<std::int32_t>(bytes.size() + 2) * MOST_TICKS_PER_BYTE) __builtin_trap();
        if (sysopActed()) __builtin_trap();

        // At a prompt: the answer buffer holds length + 2 bytes and a guard
        // after them that must stay untouched.
        modem.send(bytes + "\r");
        char answer[84 + 16];
        for (char& c : answer) c = '\x5A';
        answer[0] = 0;
        inputLine(answer, length, flags, 0, CHARS_PRINTABLE);
        for (std::size_t i = length + 2u; i < sizeof answer; ++i) {
            if (answer[i] != '\x5A') __builtin_trap();
        }
    } catch (const fuzzsupport::ProgramEnded&) {
        // The keyboard time-out ends a prompt the caller's bytes never finish.
    }
    if (sysopActed()) __builtin_trap();
    commClose();
    pc::shutdownSerialHardware();
    return 0;
}
