#include "comm/comm_session.h"

#include <cstdio>

#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "util/door_state.h"
#include "util/exit_hooks.h"
#include "util/memory_pool.h"
#include "util/program_state.h"

PROGRAM_STATE(CommSession, commSession);
PROGRAM_STATE(CommLine, commLine);
PROGRAM_STATE(CommHooks, commHooks);

namespace {

bool remoteCaller() { return doorState.commMode == CommMode::Remote; }

std::int16_t pendingOutput() {
    pc::disableInterrupts();
    const std::int16_t count = comPort.txCount;
    pc::enableInterrupts();
    return count;
}

// Carrier loss while sending ends the session: hang up and leave.
void carrierGone() {
    doorState.carrierLost = 1;
    endDoor(EndMode::HANG_UP);
}

CommPortSettings portSettings() { return commHooks.portSettings != nullptr ? commHooks.portSettings() : CommPortSettings{}; }

}  // namespace

std::uint16_t baudDivisor(std::int32_t speed) {
    switch (static_cast<std::uint16_t>(speed / 10)) {
        case 30: return 384;
        case 240: return 48;
        case 480: return 24;
        case 960: return 12;
        case 1920: return 6;
        case 3840: return 3;
        case 5760: return 2;
        case 11520: return 1;
        default: return 96;
    }
}

void openComm(std::uint16_t) {
    const CommPortSettings settings = portSettings();
    const std::uint8_t port = settings.portNumber;
    if (port == 0) return;
    if (port > 2 && (settings.irq == 0 || settings.base == 0)) return;
    commSession.commBlock = static_cast<std::uint8_t*>(poolFarAlloc(COMM_BLOCK_SIZE));
    if (commSession.commBlock == nullptr) {
        char message[80];
        std::snprintf(message, sizeof message, "insufficient memory for comm buffers: %u : %ld",
                      static_cast<unsigned>(COMM_BLOCK_SIZE),
                      static_cast<long>(pc::heapFreeBytes(pc::Heap::FAR)));
        fatalExit(message);
    }
    commSetup(settings.irq, settings.base, commSession.commBlock, commSession.commBlock + RX_RING_SIZE,
              RX_RING_SIZE, TX_RING_SIZE, settings.noCtsRtsFlowControl == 0 ? 1 : 0, settings.chainIrq);
    if (commOpen(baudDivisor(commLine.openBps), commLine.dataBits) < 0) fatalExit("Invalid comm port");
    commSession.commOpened = 1;
    detectFifo(comreg::FIFO_TRIGGER_8);
    raiseDtr();
    raiseRts();
}

void waitOutputRoom(std::uint16_t n) {
    // The flow timer is armed when the first pass finds no room: a door's
    // output comes in pieces of a few bytes, nearly all of which find room
    // at once, and arming reads the clock and the date.
    bool armed = false;
    for (;;) {
        if (remoteCaller()) {
            if (doorState.carrierLost != 0) return;
            if (checkCarrier() == 0) {
                carrierGone();
                return;
            }
            if (armed && timerRemaining(TIMER_FLOW) < 0) {
                purgeOutput();
                logToCallerLog("FLOW TIMEOUT", 1);
                return;
            }
        }
        if (pendingOutput() + static_cast<std::int32_t>(n) < TX_RING_SIZE) return;
        if (!armed) {
            startTimer(TIMER_FLOW, TICKS_PER_MINUTE);
            armed = true;
        }
        commPoll();
        if (commHooks.whileStalled != nullptr) {
            commHooks.whileStalled();
        } else {
            giveTimeSlice();
        }
    }
}

// With the port closed (the door's exit has begun, or a DOS shell holds the
// line) the rings are gone: what would be sent is dropped, not queued into
// memory that is no longer the port's.
void sendBlock(const char* text, std::uint16_t length) {
    if (commSession.commOpened == 0) return;
    waitOutputRoom(length);
    commQueueBlock(reinterpret_cast<const std::uint8_t*>(text), length);
}

void sendByte(std::uint8_t byte) {
    if (commSession.commOpened == 0) return;
    waitOutputRoom(1);
    commQueueByte(byte);
}

void waitOutputDrained(std::uint16_t ticks) {
    if (!remoteCaller()) return;
    startTimer(TIMER_WAIT, static_cast<std::int16_t>(ticks));
    for (;;) {
        commPoll();
        // The slice is given only while characters wait in the ring. On the
        // host a slice sleeps until the next event, and once the last
        // character has left the ring none is due before the next tick: the
        // wait would end up to 55 ms after the caller had the last byte.
        if (pendingOutput() != 0) giveTimeSlice();
        if (pendingOutput() == 0) break;
        if (checkCarrier() == 0) return;
        if (timerRemaining(TIMER_WAIT) <= 0) return;
    }
    // What the UART passed on goes to the caller before the wait is over, as
    // the sleep would have sent it: a caller told "drained" (the hang-up, a
    // DOS shell taking the port) has had every byte.
    pc::runSleepHooks();
}

void discardOutput() {
    if (!remoteCaller()) return;
    const std::int16_t pending = pendingOutput();
    purgeOutput();
    // What the modem may still hold in its own buffer, by how much faster
    // the port runs than the connection.
    std::int32_t characters = 128;
    if (pending != 0 && (commLine.openBps > commLine.connectBps || commLine.openBps > 2400)) {
        characters = pending <= 128 ? 1024 : pending <= 1500 ? 2048 : 3076;
    }
    const auto cps = static_cast<std::int16_t>(commLine.connectBps / 10);
    const std::int32_t wait = cps <= 0 ? 9 : characters * TICKS_PER_10_SECONDS / 10 / cps;
    startTimer(TIMER_DELAY, wait);
    while (timerRemaining(TIMER_DELAY) > 0 && checkCarrier() == 1) {
        giveTimeSlice();
        giveTimeSlice();
    }
}

void closeComm(std::uint8_t hangUp) {
    const std::int16_t pending = pendingOutput();
    if (commSession.commOpened == 0) return;
    if (readModemStatus() != 0) {
        waitOutputDrained(TICKS_PER_30_SECONDS);
        if (hangUp) {
            std::int32_t wait = 9;
            const auto cps = static_cast<std::int16_t>(commLine.connectBps / 10);
            if ((commLine.connectBps > 2400 || commLine.connectBps != commLine.openBps) && cps > 0 && pending > 1000) {
                wait = pending * TICKS_PER_10_SECONDS / 10 / cps + 9;
            }
            startTimer(TIMER_DELAY, wait);
            while (timerRemaining(TIMER_DELAY) > 0 && checkCarrier() == 1) {
                commPoll();
                giveTimeSlice();
            }
        }
    }
    dropRts();
    if (hangUp) {
        if (readModemStatus() != 0) {
            const std::int16_t hangupDelay = portSettings().hangupDelay;
            delayTicks(static_cast<std::int16_t>(hangupDelay * 27));
            dropDtr();
            startTimer(TIMER_DELAY, hangupDelay * 9 + 18);
            while (timerRemaining(TIMER_DELAY) > 0 && checkCarrier() == 1) {
                giveTimeSlice();
                giveTimeSlice();
            }
        } else {
            dropDtr();
        }
    }
    commClose();
    if (commSession.commBlock != nullptr) {
        poolFarFree(commSession.commBlock);
        commSession.commBlock = nullptr;
    }
    commSession.commOpened = 0;
}
