#include "platform/uart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/pic.h"
#include "platform/platform_state.h"
#include "platform/ports.h"
#include "platform/settings.h"

namespace pc {

using Uarts = Uart[UART_COUNT];
PLATFORM_STATE(Uarts, uarts);

namespace {

// The 1.8432 MHz crystal of the PC's serial card; the baud clock is 16
// times the bit rate: bps = 115200 / divisor.
inline constexpr std::int64_t UART_CLOCK = 1843200;
inline constexpr int TIMEOUT_CHARACTERS = 4;   // 16550 character time-out
// A throttled line keeps its pace although the program services it late (on
// the host clock a wake-up comes tens of microseconds after the character
// time, on a loaded machine milliseconds): this much lateness is caught up,
// anything older counts as the line having been idle.
inline constexpr int CATCH_UP_CHARACTERS = 4;
inline constexpr std::int64_t CATCH_UP_NANOS = 2000000;

std::int64_t catchUpNanos(const Uart& u) { return std::max(CATCH_UP_CHARACTERS * u.characterNanos, CATCH_UP_NANOS); }

bool hasFifoHardware(const Uart& u) { return u.kind == UartKind::UART_16550 || u.kind == UartKind::UART_16550A; }
bool fifoMode(const Uart& u) { return (u.fcr & fcr::ENABLE) != 0 && hasFifoHardware(u); }
int fifoCapacity(const Uart& u) { return fifoMode(u) ? UART_FIFO_SIZE : 1; }
int triggerLevel(const Uart& u) {
    constexpr int LEVELS[4] = {1, 4, 8, 14};
    return fifoMode(u) ? LEVELS[(u.fcr & fcr::TRIGGER_MASK) >> 6] : 1;
}
bool dlab(const Uart& u) { return (u.lcr & lcr::DLAB) != 0; }

// Whether the UART's line is paced by time (see LinePeer::throttled).
bool paced(const Uart& u) { return u.line != nullptr && (u.lineReports ? u.linePaced : u.line->throttled()); }

// Whether the character time-out can matter: characters wait in the FIFO
// below its trigger level. At or above it the received-data interrupt
// stands, and the program's reads bring the count down, each restarting the
// time-out, so only then is the time of the last activity kept; a receive
// or read that leaves the FIFO otherwise leaves it unstamped, and a busy
// line reads no clock for it.
bool watchingTimeout(const Uart& u) { return fifoMode(u) && u.rxCount > 0 && u.rxCount < triggerLevel(u); }

Uart* uartAt(std::uint16_t port) {
    for (Uart& u : uarts) {
        if (u.base != 0 && static_cast<std::uint16_t>(port - u.base) < 8) return &u;
    }
    return nullptr;
}

// The error bits of the character now at the top of the receive FIFO join
// the LSR's sticky error bits (in FIFO mode the datasheet reports them then).
void topErrorsToLsr(Uart& u) {
    if (u.rxCount > 0) u.lsr |= u.rxErrors[u.rxHead] & lsr::ANY_ERROR;
}

void pushReceived(Uart& u, const LineByte& b, std::int64_t now) {
    const int capacity = fifoCapacity(u);
    if (u.rxCount >= capacity) {
        // The character in the shift register overwrites nothing in the
        // FIFO; it is lost and the overrun is flagged.
        u.lsr |= lsr::OVERRUN_ERROR;
        return;
    }
    const int at = (u.rxHead + u.rxCount) % UART_FIFO_SIZE;
    u.rxFifo[at] = b.value;
    u.rxErrors[at] = b.errors & (lsr::PARITY_ERROR | lsr::FRAMING_ERROR);
    if (u.rxErrors[at] != 0) ++u.rxErrorCount;
    // An overrun reported with a character: characters were lost before it.
    if (b.errors & lsr::OVERRUN_ERROR) u.lsr |= lsr::OVERRUN_ERROR;
    ++u.rxCount;
    if (u.rxCount == 1) topErrorsToLsr(u);
    u.rxActivityAt = now;
    u.timeoutPending = false;
}

// A character or a break from the line. A break waits until what came
// before it has been read, so that it is seen in its place.
void receiveFromLine(Uart& u, const LineByte& b, std::int64_t at) {
    if (b.errors & LINE_BREAK) {
        u.breakHeld = true;
        return;
    }
    pushReceived(u, b, at);
}

// Everything received before a held break has been read: the LSR shows it now.
void showBreakOnceRead(Uart& u) {
    if (!u.breakHeld || u.rxCount != 0) return;
    u.breakHeld = false;
    u.lsr |= lsr::BREAK_INTERRUPT;
}

void resetReceiveFifo(Uart& u) {
    u.rxHead = 0;
    u.rxCount = 0;
    u.rxErrorCount = 0;
    u.timeoutPending = false;
}

void resetTransmitFifo(Uart& u) {
    u.txHead = 0;
    u.txCount = 0;
    u.thrEmptyPending = (u.ier & ier::THR_EMPTY) != 0;
}

// One reading of the clock shared by the services of one register access:
// a read of RBR services the UART before and after taking the character, and
// a host clock read for each would cost more than the rest of the access.
struct ServiceTime {
    std::int64_t nanos = 0;
    bool taken = false;
    bool beforeSleep = false;   // the service made before the program sleeps
    std::int64_t now() {
        if (!taken) {
            nanos = localNanos();
            taken = true;
        }
        return nanos;
    }
};

void serviceUart(Uart& u, ServiceTime& time);
void noteWindowWork(Uart& u);

// Transmitter: holding register or FIFO -> shift register -> line, as far as
// the line takes characters and, on a paced line, their time has come.
void moveToLine(Uart& u, bool throttled, std::int64_t now) {
    LinePeer* line = u.line;
    const std::int64_t catchUp = throttled ? catchUpNanos(u) : 0;
    for (;;) {
        if (u.tsrBusy) {
            if (throttled && now < u.tsrDoneAt) break;
            if (line != nullptr && !line->transmitIfRoom(u.tsr)) break;
            u.tsrBusy = false;
        }
        if (u.txCount == 0) break;
        u.tsr = u.txFifo[u.txHead];
        u.txHead = static_cast<std::uint8_t>((u.txHead + 1) % UART_FIFO_SIZE);
        --u.txCount;
        u.tsrBusy = true;
        // The next frame starts where the last one ended if that was lately,
        // else now: a line serviced late still sends at its rate.
        if (throttled) u.tsrDoneAt = (u.tsrDoneAt >= now - catchUp ? u.tsrDoneAt : now) + u.characterNanos;
        if (u.txCount == 0) u.thrEmptyPending = true;
    }
}

// Whether this service looks at the clock for the character time-out. On
// the host clock a transmit burst while characters wait below the trigger
// would read it at every port access; every TIMEOUT_CHECK_EVERY-th service
// does, which is microseconds apart against a time-out of four character
// times. The services before the program sleeps and the first after it
// idled always do (the idle wakes at the time-out), so no wait is made
// longer by it.
inline constexpr std::uint8_t TIMEOUT_CHECK_EVERY = 16;
bool timeoutCheckDue(Uart& u, const ServiceTime& time) {
    if (clock.kind == ClockKind::VIRTUAL || time.beforeSleep || u.rxActivityAt == UART_UNSTAMPED) return true;
    if (++u.timeoutChecksPassed < TIMEOUT_CHECK_EVERY && u.timeoutIdleSeen == clock.idleCalls) return false;
    u.timeoutChecksPassed = 0;
    u.timeoutIdleSeen = clock.idleCalls;
    return true;
}

// The time-out is watched (watchingTimeout) and not yet pending: it falls
// due four character times after the last activity.
void checkTimeout(Uart& u, ServiceTime& time) {
    const std::int64_t at = time.now();
    if (u.rxActivityAt == UART_UNSTAMPED) {
        u.rxActivityAt = at;   // the FIFO fell below its trigger other than by a read
    } else if (at - u.rxActivityAt >= TIMEOUT_CHARACTERS * u.characterNanos) {
        u.timeoutPending = true;
    }
}

void stampActivity(Uart& u, ServiceTime& time) {
    u.rxActivityAt = watchingTimeout(u) ? time.now() : UART_UNSTAMPED;
}

void notifyLine(Uart& u) {
    if (u.line != nullptr) u.line->outputsChanged(u.mcr, u.lcr, u.divisor);
}

void recomputeCharacterTime(Uart& u) { u.characterNanos = uartCharacterNanos(u.divisor, u.lcr); }

// Takes what the line has while the FIFO has room and no break waits, as
// fast as the program reads (never an overrun of our own), and stamps the
// time-out's activity when something came.
void receiveUnpaced(Uart& u, ServiceTime& time) {
    const int capacity = fifoCapacity(u);
    LineByte b;
    bool arrived = false;
    while (u.rxCount < capacity && !u.breakHeld && u.line->receive(b)) {
        receiveFromLine(u, b, UART_UNSTAMPED);
        arrived = true;
    }
    if (arrived) stampActivity(u, time);
}

// The receiver's part of a service, after an RBR read on a line that
// reports its changes, is not paced and holds no break: the modem lines and
// the transmitter are as the window before the read left them (a change
// would have raised SERIAL and that window serviced it), so only the FIFO's
// new room is filled and the time-out looked at.
void receiveAfterRead(Uart& u, ServiceTime& time) {
    if ((u.mcr & mcr::RTS) != 0) {
        receiveUnpaced(u, time);
        showBreakOnceRead(u);
    }
    if (watchingTimeout(u) && !u.timeoutPending && timeoutCheckDue(u, time)) checkTimeout(u, time);
    uartUpdateIrq(u);
}

std::uint8_t readUart(std::uint16_t port) {
    Uart* found = uartAt(port);
    if (found == nullptr) return 0xFF;
    Uart& u = *found;
    // The window before this access has serviced the UART if it had anything
    // due (see needsWindows), so the registers are current: only what the
    // read itself changes is worked out again.
    ServiceTime time;
    std::uint8_t value = 0xFF;
    bool changed = false;
    switch (port - u.base) {
        case uartreg::DATA:
            if (dlab(u)) {
                value = static_cast<std::uint8_t>(u.divisor);
                break;
            }
            if (u.rxCount > 0) {
                u.rbr = u.rxFifo[u.rxHead];
                if (u.rxErrors[u.rxHead] != 0) --u.rxErrorCount;
                u.rxHead = static_cast<std::uint8_t>((u.rxHead + 1) % UART_FIFO_SIZE);
                --u.rxCount;
                topErrorsToLsr(u);
            }
            u.timeoutPending = false;
            stampActivity(u, time);
            value = u.rbr;
            // Room again: the next character can come in now (the service
            // derives IIR and the IRQ output).
            if (u.lineReports && !u.linePaced && !u.breakHeld) receiveAfterRead(u, time);
            else serviceUart(u, time);
            noteWindowWork(u);
            break;
        case uartreg::IER:
            value = dlab(u) ? static_cast<std::uint8_t>(u.divisor >> 8) : u.ier;
            break;
        case uartreg::IIR:
            value = u.iir;
            // Reading IIR while it reports THRE is that interrupt's acknowledge.
            if ((u.iir & iir::ID_MASK) == iir::THR_EMPTY) {
                u.thrEmptyPending = false;
                changed = true;
            }
            break;
        case uartreg::LCR:
            value = u.lcr;
            break;
        case uartreg::MCR:
            value = u.mcr;
            break;
        case uartreg::LSR:
            value = u.lsr;
            changed = (u.lsr & lsr::ANY_ERROR) != 0;
            u.lsr = static_cast<std::uint8_t>(u.lsr & ~lsr::ANY_ERROR);
            break;
        case uartreg::MSR:
            value = u.msr;
            changed = (u.msr & msr::DELTAS) != 0;
            u.msr = static_cast<std::uint8_t>(u.msr & ~msr::DELTAS);
            break;
        case uartreg::SCR:
            // The first 8250 has no scratch register: the bus floats.
            value = u.kind == UartKind::UART_8250 ? 0xFF : u.scr;
            break;
    }
    if (changed) uartUpdateIrq(u);
    return value;
}

// THR written while the transmitter is idle, on a line that takes
// characters as they come (or on no line): the character goes through the
// shift register to the line at once, as the generic path below would take
// it, and LSR stays as it was. Only IIR can change, by THRE becoming
// pending again, so it is derived again only then. Nearly every character a
// program sends comes this way. False when this is not the case.
bool sendAtOnce(Uart& u, std::uint8_t value) {
    LinePeer* line = u.line;
    if (u.txCount != 0 || u.tsrBusy || dlab(u) || paced(u)) return false;
    u.thr = value;
    u.tsr = value;
    const bool wasPending = u.thrEmptyPending;
    u.thrEmptyPending = true;
    bool sent = line == nullptr;
    if (!sent && line->loan.room != 0) {
        --line->loan.room;
        *line->loan.next++ = value;
        sent = true;
    }
    if (sent || line->transmitIfRoom(value)) {
        if (!wasPending) uartUpdateIrq(u);
        return true;
    }
    // No room on the line: the character waits in the shift register.
    u.tsrBusy = true;
    uartUpdateIrq(u);
    raiseWindowWork(windowwork::SERIAL);
    return true;
}

[[gnu::noinline]] void writeRegister(Uart& u, std::uint16_t port, std::uint8_t value);

void writeUart(std::uint16_t port, std::uint8_t value) {
    Uart* found = uartAt(port);
    if (found == nullptr) return;
    if (port - found->base == uartreg::DATA && sendAtOnce(*found, value)) return;
    writeRegister(*found, port, value);
}

void writeRegister(Uart& u, std::uint16_t port, std::uint8_t value) {
    switch (port - u.base) {
        case uartreg::DATA:
            if (dlab(u)) {
                u.divisor = static_cast<std::uint16_t>((u.divisor & 0xFF00) | value);
                recomputeCharacterTime(u);
                notifyLine(u);
                break;
            }
            u.thr = value;
            u.thrEmptyPending = false;
            if (u.txCount < fifoCapacity(u)) {
                u.txFifo[(u.txHead + u.txCount) % UART_FIFO_SIZE] = value;
                ++u.txCount;
            } else if (!fifoMode(u)) {
                // A write to a full holding register replaces its character.
                u.txFifo[u.txHead] = value;
            }
            break;
        case uartreg::IER:
            if (dlab(u)) {
                u.divisor = static_cast<std::uint16_t>((u.divisor & 0x00FF) | (value << 8));
                recomputeCharacterTime(u);
                notifyLine(u);
                break;
            }
            u.ier = value & 0x0F;
            // Enabling THRE while the holding register is empty raises it at once.
            if ((u.ier & ier::THR_EMPTY) != 0 && u.txCount == 0) u.thrEmptyPending = true;
            break;
        case uartreg::IIR:
            if (!hasFifoHardware(u)) break;   // no FIFO control register on a 16450
            if (((u.fcr ^ value) & fcr::ENABLE) != 0) {
                // Switching the FIFOs on or off empties them.
                resetReceiveFifo(u);
                resetTransmitFifo(u);
            }
            u.fcr = value & (fcr::ENABLE | fcr::TRIGGER_MASK);
            if (value & fcr::ENABLE) {
                if (value & fcr::RESET_RECEIVE) resetReceiveFifo(u);
                if (value & fcr::RESET_TRANSMIT) resetTransmitFifo(u);
            }
            break;
        case uartreg::LCR:
            u.lcr = value;
            recomputeCharacterTime(u);
            notifyLine(u);
            break;
        case uartreg::MCR:
            u.mcr = value & 0x1F;
            notifyLine(u);
            break;
        case uartreg::SCR:
            u.scr = value;
            break;
        default:
            break;   // LSR and MSR writes are factory test functions
    }
    // A line that takes characters as fast as they come, or no line at all,
    // gets a character written to THR at once: the shift register is free
    // again before the next access, as the next window would have found it,
    // and that window then has nothing to do. A paced line moves characters
    // at the windows.
    const std::uint16_t reg = static_cast<std::uint16_t>(port - u.base);
    const bool characterWritten = reg == uartreg::DATA && !dlab(u);
    if (characterWritten && !paced(u)) moveToLine(u, false, 0);
    uartUpdateIrq(u);
    // A character that went out at once leaves nothing for the windows, nor
    // does an interrupt enable or the scratch register: what they change
    // (IIR, the IRQ output) is derived just above, and none of it is what a
    // service looks at. A driver writes IER at every transmit interrupt.
    // Any other write may have left work (RTS raised, the FIFOs switched,
    // the divisor).
    const bool leavesWork = characterWritten ? u.tsrBusy || u.txCount != 0
                                             : (reg != uartreg::IER || dlab(u)) && reg != uartreg::SCR;
    if (leavesWork) raiseWindowWork(windowwork::SERIAL);
}

// Whether a service now would change nothing: no character on its way in or
// out, no time-out or break to come, the modem lines as the MSR has them, and
// a line that is not paced by time. Every register access derives IIR and
// the IRQ output itself. A UART with no line sends what THR is given at once
// and receives nothing: only characters left from a line taken away wait.
bool settled(Uart& u) {
    if (u.line == nullptr) return u.rxCount == 0;
    if (u.tsrBusy || u.txCount != 0 || u.rxCount != 0 || u.breakHeld) return false;
    return !paced(u) && !u.line->hasReceived() &&
           (u.line->modemLines() & msr::LINES) == (u.msr & msr::LINES);
}

// What the windows must do for the UART. They service it while a character
// waits to go out, one could come in (the FIFO has room, RTS is up, the
// line has one), a break waits, or the modem lines differ from the MSR;
// always for a line paced by time, and for a line that does not say when it
// changes (the tests' loopback, whose fields a test sets directly). A full
// FIFO waits for the program's RBR reads, which service the UART themselves;
// a line that reports its changes raises SERIAL again when its data,
// carrier or CTS change. Characters below the trigger need only their
// time-out looked for, which a fraction of the windows do.
enum class WindowNeed : std::uint8_t { NONE, TIMEOUT, SERVICE };

WindowNeed needsWindows(Uart& u) {
    LinePeer* line = u.line;
    if (line == nullptr) return u.rxCount != 0 ? WindowNeed::SERVICE : WindowNeed::NONE;
    if (!u.lineReports || u.linePaced) return WindowNeed::SERVICE;
    if (u.tsrBusy || u.txCount != 0 || u.breakHeld) return WindowNeed::SERVICE;
    if ((line->modemLines() & msr::LINES) != (u.msr & msr::LINES)) return WindowNeed::SERVICE;
    if ((u.mcr & mcr::RTS) != 0 && u.rxCount < fifoCapacity(u) && line->hasReceived()) return WindowNeed::SERVICE;
    if (watchingTimeout(u) && !u.timeoutPending) return WindowNeed::TIMEOUT;
    return WindowNeed::NONE;
}

// When a watched time-out can first fall due: four character times after
// the last activity, at once for a FIFO that fell below its trigger with no
// stamp yet (the next look stamps it), never when it is not watched.
std::int64_t timeoutDueAt(const Uart& u) {
    if (!watchingTimeout(u) || u.timeoutPending) return NO_EVENT;
    if (u.rxActivityAt == UART_UNSTAMPED) return UART_UNSTAMPED;
    return u.rxActivityAt + TIMEOUT_CHARACTERS * u.characterNanos;
}

// `dueAt` is the earliest timeoutDueAt of the UARTs the need was worked out for.
void raiseFor(WindowNeed need, std::int64_t dueAt) {
    if (need == WindowNeed::SERVICE) raiseWindowWork(windowwork::SERIAL);
    else if (need == WindowNeed::TIMEOUT) raiseTimedWatch(dueAt);
}

// Right after a service of a UART whose line reports its changes: the modem
// lines are in the MSR and the FIFO has taken what it had room for, so only
// the UART's own state can ask for windows.
void noteWindowWork(Uart& u) {
    if (u.line == nullptr || !u.lineReports || u.linePaced) {
        raiseFor(needsWindows(u), timeoutDueAt(u));
    } else if (u.tsrBusy || u.txCount != 0 || u.breakHeld) {
        raiseWindowWork(windowwork::SERIAL);
    } else if (watchingTimeout(u) && !u.timeoutPending) {
        raiseTimedWatch(timeoutDueAt(u));
    }
}

// The windows' poll: runs while some UART has work (SERIAL), and after an
// idle or a run of windows (HOST_IO), when the lines look at the host.
// While the UARTs only watch a time-out (TIMED_WATCH), every WATCH_WINDOWS-th
// window looks for it on the host clock, microseconds apart against a
// time-out of four character times.
void serviceAll() {
    if ((windows.polling & (windowwork::SERIAL | windowwork::HOST_IO)) == 0) {
        for (Uart& u : uarts) {
            if (u.base == 0 || !watchingTimeout(u) || u.timeoutPending) continue;
            ServiceTime time;
            checkTimeout(u, time);
            if (u.timeoutPending) uartUpdateIrq(u);
        }
    } else {
        for (Uart& u : uarts) {
            if (u.base == 0) continue;
            if (u.line != nullptr) u.line->poll();
            if (!settled(u)) uartService(u);
        }
    }
    WindowNeed need = WindowNeed::NONE;
    std::int64_t dueAt = NO_EVENT;
    for (Uart& u : uarts) {
        if (u.base == 0) continue;
        need = std::max(need, needsWindows(u));
        dueAt = std::min(dueAt, timeoutDueAt(u));
    }
    clearWindowWork(windowwork::SERIAL | windowwork::TIMED_WATCH);
    raiseFor(need, dueAt);
}

// When the next timed thing happens in any UART: the idle sleeps until then
// at the latest. Only what can happen counts: a character that cannot go
// out (the host's buffer is full) or come in (RTS low, a break waiting)
// waits for the host or the program instead.
std::int64_t nextUartEvent() {
    std::int64_t next = NO_EVENT;
    for (const Uart& u : uarts) {
        if (u.base == 0) continue;
        const bool throttled = paced(u);
        if (throttled && u.tsrBusy && u.line->canTransmit()) next = std::min(next, u.tsrDoneAt);
        if (throttled && (u.mcr & mcr::RTS) && !u.breakHeld && u.line->hasReceived()) {
            // A full FIFO holds the next character until it would overrun.
            const bool full = u.rxCount >= fifoCapacity(u);
            const std::int64_t overrunAt = u.rxFullAt + catchUpNanos(u) + 1;
            next = std::min(next, full ? std::max(u.nextReceiveAt, overrunAt) : u.nextReceiveAt);
        }
        // An unstamped FIFO is stamped at the next window: no event of its own.
        if (const std::int64_t dueAt = timeoutDueAt(u); dueAt != UART_UNSTAMPED) next = std::min(next, dueAt);
    }
    return next;
}

// Before the program sleeps: characters written to THR move to the line,
// and the line hands them to the host, so an echo does not wait for the
// wake-up.
void linesBeforeSleep() {
    for (Uart& u : uarts) {
        if (u.base == 0 || u.line == nullptr) continue;
        // A settled UART's service would change nothing; a program waiting
        // tick by tick for a key sleeps with one at every tick.
        if (!settled(u)) {
            ServiceTime time;
            time.beforeSleep = true;
            serviceUart(u, time);
        }
        u.line->beforeSleep();
    }
}

}  // namespace

std::int64_t uartCharacterNanos(std::uint16_t divisor, std::uint8_t lcrValue) {
    const std::int64_t d = divisor == 0 ? 65536 : divisor;
    const int dataBits = 5 + (lcrValue & lcr::WORD_LENGTH);
    const int parity = (lcrValue & lcr::PARITY_ENABLE) ? 1 : 0;
    // Half bits count: 1.5 stop bits with 5 data bits, else 1 or 2.
    const int halfStops = (lcrValue & lcr::TWO_STOP_BITS) ? (dataBits == 5 ? 3 : 4) : 2;
    const std::int64_t halfBits = 2 * (1 + dataBits + parity) + halfStops;
    return halfBits * d * 16 * 1000000000LL / (2 * UART_CLOCK);
}

void uartUpdateIrq(Uart& u) {
    // Each THR write ends here: fifoMode and the trigger level are worked
    // out once, and only where a test needs them.
    const bool fifo = fifoMode(u);
    std::uint8_t status = static_cast<std::uint8_t>(u.lsr & lsr::ANY_ERROR);
    if (u.rxCount > 0) status |= lsr::DATA_READY;
    if (u.txCount == 0) status |= u.tsrBusy ? lsr::THR_EMPTY : lsr::THR_EMPTY | lsr::TRANSMITTER_EMPTY;
    if (fifo && u.rxErrorCount != 0) status |= lsr::FIFO_ERROR;
    u.lsr = status;

    std::uint8_t id = iir::NO_INTERRUPT;
    const std::uint8_t enabled = u.ier;
    if (enabled != 0) {
        const bool receiving = (enabled & ier::RECEIVED_DATA) && u.rxCount > 0;
        if ((enabled & ier::LINE_STATUS) && (status & lsr::ANY_ERROR)) {
            id = iir::LINE_STATUS;
        } else if (receiving && u.rxCount >= triggerLevel(u)) {
            id = iir::RECEIVED_DATA;
        } else if (receiving && fifo && u.timeoutPending) {
            id = iir::CHARACTER_TIMEOUT;
        } else if ((enabled & ier::THR_EMPTY) && u.thrEmptyPending) {
            id = iir::THR_EMPTY;
        } else if ((enabled & ier::MODEM_STATUS) && (u.msr & msr::DELTAS)) {
            id = iir::MODEM_STATUS;
        }
    }
    std::uint8_t fifoBits = 0;
    if (fifo) fifoBits = u.kind == UartKind::UART_16550A ? iir::FIFO_16550A : iir::FIFO_16550;
    u.iir = id | fifoBits;

    const bool output = id != iir::NO_INTERRUPT && (u.mcr & mcr::OUT2) != 0;
    if (output != u.irqOutput) {
        u.irqOutput = output;
        setIrqLine(u.irq, output);
    }
}

void uartService(Uart& u) {
    ServiceTime time;
    serviceUart(u, time);
}

namespace {

void serviceUart(Uart& u, ServiceTime& time) {
    if (u.base == 0) return;
    LinePeer* line = u.line;
    const bool throttled = paced(u);
    // The clock is read only when something here is timed: a port accessed
    // in a tight loop would otherwise pay for a host clock read each time.
    const std::int64_t now = throttled ? time.now() : 0;

    // Modem inputs and their delta bits (RI's on its trailing edge).
    const std::uint8_t lines = line != nullptr ? static_cast<std::uint8_t>(line->modemLines() & msr::LINES) : 0;
    const std::uint8_t changed = static_cast<std::uint8_t>(lines ^ (u.msr & msr::LINES));
    if (changed != 0) {
        std::uint8_t deltas = 0;
        if (changed & msr::CTS) deltas |= msr::DELTA_CTS;
        if (changed & msr::DSR) deltas |= msr::DELTA_DSR;
        if (changed & msr::DCD) deltas |= msr::DELTA_DCD;
        if ((changed & msr::RI) && !(lines & msr::RI)) deltas |= msr::TRAILING_RI;
        u.msr = static_cast<std::uint8_t>(lines | (u.msr & msr::DELTAS) | deltas);
    }
    moveToLine(u, throttled, now);
    const std::int64_t catchUp = catchUpNanos(u);

    // Receiver. The modem holds its data while RTS is low.
    showBreakOnceRead(u);
    const bool rts = (u.mcr & mcr::RTS) != 0;
    if (line != nullptr && (!rts || !line->hasReceived())) {
        u.rxLineIdle = true;
    } else if (line != nullptr && !u.breakHeld) {
        const int capacity = fifoCapacity(u);
        LineByte b;
        if (throttled) {
            // Characters that turn up after a quiet spell or an RTS hold
            // start arriving one character time from now: timed from before
            // the spell they would all be due at once.
            if (u.rxLineIdle) {
                u.nextReceiveAt = std::max(u.nextReceiveAt, now + u.characterNanos);
                u.rxLineIdle = false;
            }
            // A late service finds several characters due at once. They
            // arrive as far as the FIFO has room; the rest wait with the
            // modem while the FIFO has been full for less than the catch-up,
            // since the program had no window to read in (that lateness is
            // the host's, not the line's). A FIFO left full for longer has
            // not been read: then a character due overruns it.
            while (now >= u.nextReceiveAt && !u.breakHeld) {
                const bool room = u.rxCount < capacity;
                if (!room && now - u.rxFullAt <= catchUp) break;
                if (!line->receive(b)) break;
                receiveFromLine(u, b, u.nextReceiveAt);
                u.nextReceiveAt += u.characterNanos;
                if (room && u.rxCount >= capacity) u.rxFullAt = now;
            }
            u.nextReceiveAt = std::max(u.nextReceiveAt, now - catchUp);
        } else {
            receiveUnpaced(u, time);
        }
        showBreakOnceRead(u);
    }

    if (watchingTimeout(u) && !u.timeoutPending && timeoutCheckDue(u, time)) checkTimeout(u, time);
    uartUpdateIrq(u);
}

}  // namespace

void installUart(int com, UartKind kind, std::uint16_t base, std::uint8_t irq) {
    if (com < 1 || com > UART_COUNT) return;
    Uart& u = uarts[com - 1];
    if (u.base != 0) {
        releasePorts(u.base, static_cast<std::uint16_t>(u.base + 7));
        if (u.irqOutput) setIrqLine(u.irq, false);
    }
    u = Uart{};
    if (base == 0) return;
    u.kind = kind;
    u.base = base;
    u.irq = static_cast<std::uint8_t>(irq & 0x0F);
    recomputeCharacterTime(u);
    claimPorts(base, static_cast<std::uint16_t>(base + 7), readUart, writeUart);
    addDevicePoll(serviceAll, windowwork::SERIAL | windowwork::TIMED_WATCH | windowwork::HOST_IO);
    raiseWindowWork(windowwork::SERIAL);
    addEventSource(nextUartEvent);
    addSleepHook(linesBeforeSleep);
    uartUpdateIrq(u);
}

void attachLine(int com, LinePeer* line) {
    if (com < 1 || com > UART_COUNT) return;
    Uart& u = uarts[com - 1];
    u.line = line;
    u.lineReports = line != nullptr && line->reportsChanges();
    u.linePaced = u.lineReports && line->throttled();
    if (line != nullptr) notifyLine(u);
    // Also with no line: the modem lines fall, as the windows would no longer see.
    uartService(u);
    raiseWindowWork(windowwork::SERIAL);
}

Uart* comUart(int com) {
    if (com < 1 || com > UART_COUNT || uarts[com - 1].base == 0) return nullptr;
    return &uarts[com - 1];
}

void removeUarts() {
    for (int com = 1; com <= UART_COUNT; ++com) {
        if (uarts[com - 1].line != nullptr) uarts[com - 1].line = nullptr;
        installUart(com, UartKind::UART_16550A, 0, 0);
    }
    removeDevicePoll(serviceAll);
    removeEventSource(nextUartEvent);
    removeSleepHook(linesBeforeSleep);
}

}  // namespace pc
