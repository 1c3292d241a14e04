// Fuzzes the telnet transport's way in: whatever a caller's client sends
// (commands, negotiations, subnegotiations, IAC IAC, CR NUL and CR LF, UTF-8)
// reaching the program through COM1's UART.
//
// Input: byte 0 bit 0 turns the utf8 option on; byte 1 seeds the split. The
// rest is the caller's byte stream. It is sent twice, each time to COM1 of a
// freshly booted PC: in one write, then in pieces of 1 to 16 bytes, each
// piece read by the transport before the next is written, so that every
// sequence is cut at some point by some input. The program must receive the same
// bytes from both lines (a split is the network's business, never the
// caller's meaning), and never more bytes than were sent.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/line_transports.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/serial_board.h"
#include "platform/uart.h"

namespace {

constexpr std::uint16_t COM_BASE[] = {0x3F8};
constexpr int UART_DATA = 0, UART_FCR = 2, UART_LCR = 3, UART_MCR = 4, UART_LSR = 5;
constexpr std::uint8_t LCR_DLAB = 0x80, LCR_8N1 = 0x03;
constexpr std::uint8_t MCR_DTR_RTS_OUT2 = 0x0B;
constexpr std::uint8_t FCR_ENABLE_CLEAR = 0x07;
constexpr std::uint8_t LSR_DATA_READY = 0x01;
constexpr std::uint16_t DIVISOR_115200 = 1;
constexpr int MAX_PIECE = 16;
// Reads of the UART a piece may take at most: far more than any input has
// bytes, so that only a line that never drains stops here.
constexpr int MAX_READS = 1 << 20;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "telnet_fuzz: %s\n", what);
        std::abort();
    }
}

struct Line {
    int com = 0;
    int far = -1;   // the caller's end of the socket pair
    pc::LinePeer* peer = nullptr;
    std::string received;

    std::uint8_t in(int reg) const { return pc::inPort(static_cast<std::uint16_t>(COM_BASE[com - 1] + reg)); }
    void out(int reg, std::uint8_t v) const { pc::outPort(static_cast<std::uint16_t>(COM_BASE[com - 1] + reg), v); }

    bool open(int number, bool utf8) {
        com = number;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        far = pair[1];
        const std::string spec = "telnet-fd:" + std::to_string(pair[0]) + (utf8 ? ",utf8" : "");
        peer = pc::openLineTransport(com, spec.c_str());
        if (peer == nullptr) return false;
        pc::attachLine(com, peer);
        out(UART_LCR, LCR_DLAB);
        out(UART_DATA, static_cast<std::uint8_t>(DIVISOR_115200));
        out(UART_DATA + 1, static_cast<std::uint8_t>(DIVISOR_115200 >> 8));
        out(UART_LCR, LCR_8N1);
        out(UART_FCR, FCR_ENABLE_CLEAR);
        out(UART_MCR, MCR_DTR_RTS_OUT2);   // the line starts: the transport's own negotiation goes out
        return true;
    }

    // The caller's piece arrives; the program reads until neither the UART
    // nor the transport holds a byte of it. What the transport answers the
    // caller is read and dropped.
    void deliver(const std::uint8_t* bytes, std::size_t n) {
        check(::write(far, bytes, n) == static_cast<ssize_t>(n), "socket pair write");
        pc::idle();   // the transport reads the host when the program idles
        int reads = 0;
        for (; reads < MAX_READS; ++reads) {
            // An unthrottled line fills the FIFO at every UART access.
            if ((in(UART_LSR) & LSR_DATA_READY) != 0) {
                received.push_back(static_cast<char>(in(UART_DATA)));
            } else if (!peer->hasReceived()) {
                break;
            }
        }
        check(reads < MAX_READS, "the line never drained");
        char answer[512];
        while (::recv(far, answer, sizeof answer, MSG_DONTWAIT) > 0) {
        }
    }

    void close() {
        if (far >= 0) ::close(far);
        far = -1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* name : {"DOS_COM2_BASE", "DOS_COM3_BASE", "DOS_COM4_BASE"}) setenv(name, "0", 1);
    setenv("DOS_CLOCK", "virtual:2026-01-01T04:00", 1);
    setenv("DOS_CONSOLE", "none", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool utf8 = (data[0] & 1) != 0;
    std::uint32_t seed = data[1];
    const std::uint8_t* stream = data + 2;
    const std::size_t length = size - 2;

    // Each way on a fresh PC with COM1 alone: every UART access services
    // every installed UART, and one is all a run needs.
    Line whole, pieces;
    pc::boot();
    check(whole.open(1, utf8), "opening the line");
    if (length > 0) whole.deliver(stream, length);
    pc::boot();
    whole.close();
    check(pieces.open(1, utf8), "opening the line");
    for (std::size_t at = 0; at < length;) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(1 + (seed >> 16) % MAX_PIECE, length - at);
        pieces.deliver(stream + at, piece);
        at += piece;
    }
    check(whole.received.size() <= length, "more bytes received than the caller sent");
    if (whole.received != pieces.received) {
        for (const Line* line : {&whole, &pieces}) {
            std::fprintf(stderr, "%s received:", line == &whole ? "in one piece" : "in pieces");
            for (const char c : line->received) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
            std::fprintf(stderr, "\n");
        }
        check(false, "a split changed what the program received");
    }
    pc::shutdownSerialHardware();
    pieces.close();
    return 0;
}
