// Line transports: what plays the modem behind a COM port's UART.
//
// DOS_COM1 ... DOS_COM4 each name one:
//   listen:HOST:PORT         raw TCP; waits for one caller when the port is first opened
//   telnet-listen:HOST:PORT  the same, speaking telnet
//   telnet-fd:N              telnet on an inherited socket descriptor
//   fd:N                     an inherited socket descriptor, raw
//   stdio                    the program's own standard input and output
//   tcp:HOST:PORT            connect out (tests, chaining to a modem emulator)
// followed by options, each after a comma: ",utf8" translates CP437 to UTF-8
// on the way out and UTF-8 to CP437 on the way in; ",throttle" moves one
// character per character time of the UART's divisor and frame instead of as
// fast as the program takes them.
//
// HOST must be named: 0.0.0.0 (or ::) listens on every interface, 127.0.0.1
// on this machine only. PORT is 1-65535.
//
// Carrier is the peer being connected: a closed socket, end of file or a
// hang-up on stdio drops it at once. Dropping DTR hangs up. CTS follows room
// in the host's send buffer (RTS/CTS flow control is the socket's back-
// pressure); RTS low stops reading, and so does a send buffer the caller
// does not drain, whatever filled it: every buffer of a host line is
// bounded, so a caller who sends without reading meets back-pressure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/uart.h"

namespace pc {

// The loopback peer: a test plays the modem through it.
class LoopbackLine : public LinePeer {
public:
    // ---- the modem's side, driven by the test
    std::uint8_t lines = msr::DCD | msr::CTS | msr::DSR;   // DCD, CTS, DSR, RI
    std::deque<LineByte> toUart;        // what the caller sends, oldest first
    std::string fromUart;               // what the program sent
    std::size_t sendRoom = SIZE_MAX;    // characters it still takes before the line stalls
    bool hangUpOnDtrDrop = true;        // a modem hangs up (carrier off) when DTR drops
    bool throttle = false;
    // What the UART drives, as last seen.
    std::uint8_t mcrSeen = 0, lcrSeen = 0;
    std::uint16_t divisorSeen = 0;
    int dtrDrops = 0;                   // DTR falling edges seen

    // Off, the UART looks at the line at every interrupt window, so a test
    // may change any field above at any time, or answer modemLines from a
    // clock or a condition. On (set before attachLine), the line is changed
    // only through send, sendBreak and setLine (and DTR's hang-up), which tell
    // the windows, and the UART leaves a settled line alone as it does a
    // host line: for in-process runs that pass millions of windows.
    bool reportChanges = false;

    void send(std::string_view bytes, std::uint8_t errors = 0);
    // A break, in order with the bytes sent before and after it.
    void sendBreak();
    void setCarrier(bool on) { setLine(msr::DCD, on); }
    void setCts(bool on) { setLine(msr::CTS, on); }
    void setDsr(bool on) { setLine(msr::DSR, on); }
    void setLine(std::uint8_t bit, bool on);

    // ---- LinePeer
    std::uint8_t modemLines() override { return lines; }
    bool receive(LineByte& out) override;
    bool hasReceived() override { return !toUart.empty(); }
    bool canTransmit() override { return sendRoom > 0; }
    void transmit(std::uint8_t value) override;
    void outputsChanged(std::uint8_t mcrValue, std::uint8_t lcrValue, std::uint16_t divisor) override;
    bool throttled() override { return throttle; }
    bool reportsChanges() override { return reportChanges; }
};

// Transport options after the address.
struct LineOptions {
    bool utf8 = false;
    bool throttle = false;
};

// The transport a DOS_COMn value names, owned by this module until
// closeLineTransports; null (with a message on stderr) for a value it cannot
// use.
LinePeer* openLineTransport(int com, const char* spec);
void closeLineTransports();

// Whether a DOS_COMn value names the program's own standard input and
// output (the host console then leaves the terminal to the caller's line).
bool isStdioLine(const char* spec);

// Whether descriptor `fd` is open in this process and is a socket: what a
// BBS package that hands a door its connection by number must have left it.
bool isOpenSocket(long fd);

// CP437 -> UTF-8 for the translating option: writes 1 to 3 bytes and
// returns the count. Controls and ASCII pass as themselves.
int encodeCp437(std::uint8_t c, char out[3]);
// A character from the caller's UTF-8 terminal as the CP437 byte it stands
// for: '?' for one the page lacks and for malformed text.
std::uint8_t cp437OfTyped(std::uint32_t codePoint);

}  // namespace pc
