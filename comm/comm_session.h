// The comm session: opens the caller's port with the settings the host
// handed over, closes it with or without hanging up, and is the one path by
// which text reaches the modem: every send waits for room in the transmit
// ring, watches the carrier meanwhile and gives up after a minute without room.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t COMM_BLOCK_SIZE = 6144;   // receive ring 4096 + transmit ring 2048

struct CommSession {
    std::uint8_t* commBlock = nullptr;   // far block: receive ring, then transmit ring; null when closed
    std::uint8_t commOpened = 0;
};
extern CommSession commSession;

// The line the host handed over with the caller (filled by the exchange-file
// reader before openComm).
struct CommLine {
    std::int32_t openBps = 0;      // port speed: selects the divisor
    std::int32_t connectBps = 0;   // the caller's connection speed: sizes the drain waits
    std::uint8_t dataBits = 8;     // 8 (8N1) or 7 (7E1)
};
extern CommLine commLine;

// The port the host's configuration names, as the comm session opens and
// hangs it up.
struct CommPortSettings {
    std::uint8_t portNumber = 0;       // 0: no port (local only); 1 to 8
    std::uint8_t irq = 0;
    std::uint16_t base = 0;
    std::uint8_t noCtsRtsFlowControl = 0;
    std::uint8_t chainIrq = 0;         // pass interrupts that find nothing on to the previous handler
    std::int16_t hangupDelay = 0;      // scales the hang-up waits
};

// What the comm session asks of the door above it, installed at start-up
// (door/door_hooks.h). Without it there is no configured port and a stalled
// send only gives its time slice away.
struct CommHooks {
    CommPortSettings (*portSettings)() = nullptr;
    // One pass of a send that waits for room in the transmit ring: the
    // sysop's keys and the time checks stay alive.
    void (*whileStalled)() = nullptr;
};
extern CommHooks commHooks;

void openComm(std::uint16_t unused);
void closeComm(std::uint8_t hangUp);
void sendBlock(const char* text, std::uint16_t length);
void sendByte(std::uint8_t byte);
void waitOutputRoom(std::uint16_t n);
void waitOutputDrained(std::uint16_t ticks);
void discardOutput();
std::uint16_t baudDivisor(std::int32_t speed);
