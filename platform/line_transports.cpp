#include "platform/line_transports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/host_console.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/stdio_terminal.h"
#include "platform/telnet_codec.h"

namespace pc {

// ---------------------------------------------------------------- loopback

void LoopbackLine::send(std::string_view bytes, std::uint8_t errors) {
    for (const char c : bytes) toUart.push_back(LineByte{static_cast<std::uint8_t>(c), errors});
    raiseWindowWork(windowwork::SERIAL);
}

void LoopbackLine::sendBreak() {
    toUart.push_back(LineByte{0, LINE_BREAK});
    raiseWindowWork(windowwork::SERIAL);
}

void LoopbackLine::setLine(std::uint8_t bit, bool on) {
    lines = static_cast<std::uint8_t>(on ? (lines | bit) : (lines & ~bit));
    raiseWindowWork(windowwork::SERIAL);
}

bool LoopbackLine::receive(LineByte& out) {
    if (toUart.empty()) return false;
    out = toUart.front();
    toUart.pop_front();
    return true;
}

void LoopbackLine::transmit(std::uint8_t value) {
    fromUart.push_back(static_cast<char>(value));
    if (sendRoom != SIZE_MAX && sendRoom > 0) --sendRoom;
}

void LoopbackLine::outputsChanged(std::uint8_t mcrValue, std::uint8_t lcrValue, std::uint16_t divisor) {
    if ((mcrSeen & mcr::DTR) && !(mcrValue & mcr::DTR)) {
        ++dtrDrops;
        if (hangUpOnDtrDrop) setCarrier(false);
    }
    mcrSeen = mcrValue;
    lcrSeen = lcrValue;
    divisorSeen = divisor;
}

// ---------------------------------------------------------------- CP437

// Control characters and ASCII pass as they are: on the line they are the
// caller's terminal controls, not the glyphs the local screen shows for them.
int encodeCp437(std::uint8_t c, char out[3]) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    return static_cast<int>(cp437ToUtf8(c, out));
}

// Only the upper half is taken from the glyphs: a control byte arrives as
// itself, never as its picture (a typed smiley is not Ctrl-A).
std::uint8_t cp437OfTyped(std::uint32_t codePoint) {
    if (codePoint < 0x80) return static_cast<std::uint8_t>(codePoint);
    const int byte = unicodeToCp437(codePoint);
    return byte >= 0x80 ? static_cast<std::uint8_t>(byte) : static_cast<std::uint8_t>('?');
}

// ---------------------------------------------------------------- host lines

namespace {

enum class HostKind { LISTEN, CONNECT, FD, STDIO };

// Every buffer of a host line is bounded. Input is read only while both the
// received bytes and the bytes waiting to go out are below their marks, so a
// caller who sends without reading (data, or commands that draw replies)
// stops being read and meets the socket's own back-pressure.
inline constexpr std::size_t SEND_BUFFER = 64 * 1024;     // the host send buffer CTS follows
inline constexpr std::size_t READ_CHUNK = 16 * 1024;
inline constexpr std::size_t RECEIVE_HIGH = 16 * 1024;    // stop reading the host above this
inline constexpr std::size_t FLUSH_AT = 16 * 1024;        // write to the host once this much waits
inline constexpr int PORT_MAX = 65535;

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool parseNumber(std::string_view text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// HOST:PORT, both required; the message says what is wrong.
bool splitHostPort(int com, std::string_view address, std::string& host, std::string& port) {
    const std::size_t colon = address.rfind(':');
    int number = 0;
    if (colon == std::string_view::npos && parseNumber(address, number)) {
        // "telnet-listen:2323": the port is there, the host is not.
        std::fprintf(stderr,
                     "DOS_COM%d: '%.*s' names no host before the port (HOST:PORT: 0.0.0.0 listens on every "
                     "interface, 127.0.0.1 on this machine only)\n",
                     com, static_cast<int>(address.size()), address.data());
        return false;
    }
    if (colon == std::string_view::npos || !parseNumber(address.substr(colon + 1), number) || number < 1 ||
        number > PORT_MAX) {
        std::fprintf(stderr, "DOS_COM%d: '%.*s' needs a port from 1 to %d after the last ':'\n", com,
                     static_cast<int>(address.size()), address.data(), PORT_MAX);
        return false;
    }
    if (colon == 0) {
        std::fprintf(stderr,
                     "DOS_COM%d: '%.*s' names no host (0.0.0.0 listens on every interface, 127.0.0.1 on "
                     "this machine only)\n",
                     com, static_cast<int>(address.size()), address.data());
        return false;
    }
    host.assign(address.substr(0, colon));
    // [::1]:2323 as well as ::1:2323.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port.assign(address.substr(colon + 1));
    return true;
}

// A listening or connected socket, or -1 with the reason in `why`.
int openSocket(const std::string& host, const std::string& port, bool listening, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    why = "no address to use";
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        bool ok = false;
        if (listening) {
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            ok = bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0;
        } else {
            ok = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        }
        if (!ok) {
            why = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Output on its way to the host. Appending one byte is a store and an
// increment once room has been made (makeRoom): the path every character of
// a send takes carries no growth code.
class OutputQueue {
public:
    std::size_t size() const { return tail - head; }
    const std::uint8_t* data() const { return bytes.get() + head; }
    // Room for `n` more bytes without growth.
    void makeRoom(std::size_t n) {
        if (tail + n <= capacity) return;
        const std::size_t used = size();
        if (used + n <= capacity && head >= used) {
            std::memmove(bytes.get(), bytes.get() + head, used);   // what was sent makes the room
        } else {
            const std::size_t grown = std::max(2 * capacity, used + n);
            auto larger = std::make_unique<std::uint8_t[]>(grown);
            if (used > 0) std::memcpy(larger.get(), bytes.get() + head, used);
            bytes = std::move(larger);
            capacity = grown;
        }
        head = 0;
        tail = used;
    }
    // Where the next byte goes, and the count of bytes stored there directly
    // (after makeRoom for them).
    std::uint8_t* end() { return bytes.get() + tail; }
    void advance(std::size_t n) { tail += n; }
    void push(std::uint8_t b) {
        makeRoom(1);
        bytes[tail++] = b;
    }
    void append(const char* from, std::size_t n) {
        makeRoom(n);
        std::memcpy(bytes.get() + tail, from, n);
        tail += n;
    }
    void consume(std::size_t n) {
        head += n;
        if (head == tail) head = tail = 0;
    }
    void clear() { head = tail = 0; }

private:
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t head = 0, tail = 0, capacity = 0;
};

// A caller who went: the host's errors for a connection or terminal that is
// no longer there. Any other refused write is the line's own fault (a
// standard output that is a full file or device), not the caller's.
bool isHangUp(int error) {
    return error == EPIPE || error == ECONNRESET || error == ECONNABORTED || error == ENOTCONN ||
           error == ESHUTDOWN || error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH || error == EIO;
}

// The descriptor side of a host line: carrier, buffers, host I/O and the
// idle's descriptors. Telnet, when the line speaks it, is the codec's.
class HostLine : public LinePeer, private TelnetSink {
public:
    HostKind kind = HostKind::FD;
    int com = 0;                   // the COM port the line stands behind, for messages
    bool telnet = false;
    LineOptions options;
    std::string host, port;
    int listenFd = -1;
    int inFd = -1, outFd = -1;
    bool connected = false;
    // The caller's side is a socket: its close is seen even while the
    // program has not read what was sent before it (see noticeClose).
    bool watchClose = false;
    bool started = false;          // the program has taken the port in use
    bool readEnabled = true;       // RTS
    std::uint8_t mcrSeen = 0;
    std::vector<LineByte> in;      // received, decoded, not yet taken by the UART
    std::size_t inHead = 0;
    OutputQueue out;               // to send, already encoded
    Utf8Decoder decoder;
    TelnetCodec codec;
    // Output waiting at which a character's transmit writes to the host: a
    // send's worth more than a write that found the host's buffer full left,
    // so that a caller who reads slowly costs one write a send's worth, not
    // one refused write a character.
    std::size_t flushMark = FLUSH_AT;
    std::size_t pendingAtPoll = 0;   // output waiting at the last poll between idles
    std::uint8_t* lentAt = nullptr;  // where the loan to the UART began
    static constexpr std::size_t CODEC_RUN = 1024;
    std::array<std::uint8_t, CODEC_RUN> toCodec{};   // telnet data not yet handed to the codec ...
    std::size_t staged = 0;                          // ... this much of it
    std::uint64_t periodsSeen = 0;
    std::uint64_t idleSeen = 0;
    short idleEvents = 0;

    ~HostLine() override {
        disconnect();
        if (listenFd >= 0) close(listenFd);
    }

    std::uint8_t modemLines() override {
        std::uint8_t lines = msr::DSR;
        if (connected) lines |= msr::DCD;
        if (!connected || pendingOut() < SEND_BUFFER) lines |= msr::CTS;
        return lines;
    }
    bool hasReceived() override { return inHead < in.size(); }
    bool receive(LineByte& b) override {
        if (inHead >= in.size()) return false;
        b = in[inHead++];
        if (inHead == in.size()) {
            in.clear();
            inHead = 0;
        }
        return true;
    }
    bool canTransmit() override {
        if (!connected) return true;   // no carrier: the characters go nowhere
        if (pendingOut() >= SEND_BUFFER) flush();
        return pendingOut() < SEND_BUFFER;
    }
    void transmit(std::uint8_t value) override {
        if (!connected) return;
        settleLoan();
        if (!options.utf8 && !codec.active()) {
            // The plain line, a byte as it is: every character of a send goes this way.
            out.push(value);
        } else {
            char encoded[3];
            const int n = options.utf8 ? encodeCp437(value, encoded) : (encoded[0] = static_cast<char>(value), 1);
            for (int i = 0; i < n; ++i) {
                const auto b = static_cast<std::uint8_t>(encoded[i]);
                if (codec.active()) stageForCodec(b);
                else out.push(b);
            }
        }
        if (pendingOut() >= flushMark) flush();
        noteFastRoom();
    }
    // The loan to the UART (LinePeer::loan): as much as may be queued with
    // nothing else to look at, the plain line well below its flush mark as
    // nearly every character of a send finds it, or a telnet line short of
    // a full run for the codec. Follows every change of the carrier, the
    // codec, the output and its flush mark.
    void noteFastRoom() {
        settleLoan();
        // Never up to the send buffer: CTS falls there, which the UART must hear of.
        const std::size_t mark = std::min(flushMark, SEND_BUFFER);
        std::size_t room = connected && !options.utf8 && pendingOut() + 1 < mark ? mark - 1 - pendingOut() : 0;
        if (room == 0) return;
        if (codec.active()) {
            room = std::min(room, CODEC_RUN - 1 - staged);
            lentAt = toCodec.data() + staged;
        } else {
            out.makeRoom(room);
            lentAt = out.end();
        }
        loan = Loan{lentAt, room};
    }
    // What the UART stored on loan joins the queue (or the codec's run)
    // before anything changes either.
    void settleLoan() {
        const std::size_t n = stored();
        if (n != 0) {
            if (codec.active()) staged += n;
            else out.advance(n);
        }
        loan = Loan{};
        lentAt = nullptr;
    }
    std::size_t stored() const { return static_cast<std::size_t>(loan.next - lentAt); }
    bool plain() const { return !options.utf8 && !codec.active(); }

    // A telnet line's data goes to the codec in runs: a call into the
    // session for each character would cost more than the rest of its way.
    // Everything that reads or orders the codec's output drains the run first.
    void stageForCodec(std::uint8_t b) {
        toCodec[staged++] = b;
        if (staged == CODEC_RUN) drainToCodec();
    }
    void drainToCodec() {
        settleLoan();
        if (staged == 0) return;
        const std::size_t n = staged;
        staged = 0;
        codec.send(toCodec.data(), n);
    }
    void outputsChanged(std::uint8_t mcrValue, std::uint8_t, std::uint16_t) override {
        const bool dtrDropped = (mcrSeen & mcr::DTR) && !(mcrValue & mcr::DTR);
        mcrSeen = mcrValue;
        readEnabled = (mcrValue & mcr::RTS) != 0;
        if (!started && (mcrValue & (mcr::DTR | mcr::OUT2)) != 0) {
            started = true;
            start();
        }
        if (dtrDropped && connected) {
            flush();
            disconnect();   // the modem hangs up
        }
        updateIdle();
    }
    bool throttled() override { return options.throttle; }
    bool reportsChanges() override { return true; }

    void poll() override {
        if (!connected) return;
        // Host I/O after the program idled (it waits for the line), when a
        // send's worth has gathered, or every PERIODIC_WINDOWS windows of a
        // busy loop.
        const bool idled = clock.idleCalls != idleSeen;
        if (!idled && pendingOut() < flushMark && windows.periods == periodsSeen) return;
        idleSeen = clock.idleCalls;
        periodsSeen = windows.periods;
        // Between idles the output is written when a send's worth has
        // gathered, or once the program has stopped adding to it: a run of
        // windows that found it grown is a send under way, and a write of
        // what a thousand windows gather would be one system call for a few
        // hundred characters. Input is read at every such poll.
        const std::size_t pending = pendingOut();
        const bool write = idled || pending >= flushMark || pending == pendingAtPoll;
        pendingAtPoll = pending;
        if (write) {
            pollNow();
            if (idled) noticeClose();
            return;
        }
        if (wantsInput()) readHost();
        updateIdle();
        changed();
    }

    // What the program has handed over reaches the host before it sleeps.
    void beforeSleep() override {
        if (!connected) return;
        drainToCodec();
        codec.flushHeldCr();
        flush();
        updateIdle();
    }

    std::size_t pendingOut() const { return out.size() + staged + stored(); }
    bool wantsInput() const {
        return connected && readEnabled && in.size() - inHead < RECEIVE_HIGH && pendingOut() < SEND_BUFFER;
    }

    void pollNow() {
        drainToCodec();
        codec.flushHeldCr();
        flush();
        if (wantsInput()) readHost();
        updateIdle();
        changed();
    }

    // A modem's carrier drops when the caller hangs up, whatever the caller
    // sent before: a socket closed behind bytes the program has not read yet
    // would otherwise keep its carrier until every byte had gone through the
    // UART, minutes on a throttled line. So the close is looked for while
    // input is held (the receive mark, RTS, a stalled send) and after a read
    // that filled its buffer (more waits behind it); a read that took all
    // there was finds the end itself. What the line already took stays for
    // the UART; the rest goes with the connection.
    bool peerClosed() const {
        if (!watchClose || !connected) return false;
        pollfd p{inFd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    void noticeClose() {
        if (!wantsInput() && peerClosed()) disconnect();
    }

    // What the UART sees of the line may differ now (data, carrier, CTS):
    // the windows look at it again.
    static void changed() { raiseWindowWork(windowwork::SERIAL); }

    void start() {
        if (kind == HostKind::LISTEN) {
            // One caller, waited for now: the door cannot go on without one.
            const std::string notice = "Waiting for the caller: listening on " + host + ":" + port;
            consoleNotice(notice.c_str());
            for (;;) {
                const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    inFd = outFd = fd;
                    break;
                }
                if (errno != EINTR && errno != EAGAIN) return;
            }
            close(listenFd);
            listenFd = -1;
        } else if (kind == HostKind::CONNECT) {
            std::string why;
            const int fd = openSocket(host, port, false, why);
            if (fd < 0) {
                std::fprintf(stderr, "DOS_COM: cannot connect to %s:%s: %s\n", host.c_str(), port.c_str(), why.c_str());
                return;
            }
            inFd = outFd = fd;
        }
        struct stat st {};
        watchClose = fstat(inFd, &st) == 0 && S_ISSOCK(st.st_mode);
        // A terminal handed over in cooked mode would echo the caller's
        // typing a second time and turn Enter into LF: raw while the line is up.
        if (kind == HostKind::STDIO) takeStdioTerminal(inFd);
        if (kind != HostKind::STDIO) {
            setNonBlocking(inFd);
            const int on = 1;
            setsockopt(inFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        connected = true;
        if (telnet && codec.start(*this)) flush();
        noteFastRoom();
        updateIdle();
        changed();
    }

    // Carrier off: the descriptors are closed and leave the idle's wait.
    void disconnect() {
        if (!connected && inFd < 0) return;
        settleLoan();
        connected = false;
        removeIdleDescriptor(inFd);
        if (outFd != inFd) removeIdleDescriptor(outFd);
        idleEvents = 0;
        if (kind != HostKind::STDIO && inFd >= 0) close(inFd);
        if (kind == HostKind::STDIO) restoreStdioTerminal();
        inFd = outFd = -1;
        out.clear();
        staged = 0;
        codec.stop();
        noteFastRoom();
        changed();
    }

    void updateIdle() {
        if (!connected) return;
        const short wantIn = wantsInput() ? POLLIN : 0;
        const short wantOut = pendingOut() > 0 ? POLLOUT : 0;
        // A socket's close wakes the idle also while its input is held.
        const short wantClose = watchClose ? POLLRDHUP : 0;
        if (inFd == outFd) {
            const short events = static_cast<short>(wantIn | wantOut | wantClose);
            if (events != idleEvents) {
                if (events != 0) addIdleDescriptor(inFd, events);
                else removeIdleDescriptor(inFd);
                idleEvents = events;
            }
        } else {
            // stdio: two descriptors.
            if (wantIn | wantClose) addIdleDescriptor(inFd, static_cast<short>(wantIn | wantClose));
            else removeIdleDescriptor(inFd);
            if (wantOut) addIdleDescriptor(outFd, POLLOUT); else removeIdleDescriptor(outFd);
        }
    }

    void readHost() {
        std::uint8_t buffer[READ_CHUNK];
        if (kind == HostKind::STDIO) {
            pollfd p{inFd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        }
        // What the UART has taken makes room at the front: the buffer never
        // grows past its mark plus one read, however long the stream.
        if (inHead > 0) {
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(inHead));
            inHead = 0;
        }
        const ssize_t n = read(inFd, buffer, sizeof buffer);
        if (n > 0) {
            received(buffer, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) == sizeof buffer && peerClosed()) disconnect();
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // End of file, a reset, a hang-up: the caller is gone.
            disconnect();
        }
    }

    void received(const std::uint8_t* bytes, std::size_t n) {
        if (!codec.active()) {
            for (std::size_t i = 0; i < n; ++i) deliver(bytes[i]);
            return;
        }
        drainToCodec();   // the codec's answers follow what was sent before them
        codec.receive(bytes, n);
        if (codec.failed()) {
            // A caller who breaks the protocol is hung up on.
            disconnect();
            return;
        }
        flush();   // the codec's answers
    }

    void deliver(std::uint8_t b) {
        if (!options.utf8) {
            in.push_back(LineByte{b, 0});
            return;
        }
        std::uint32_t decoded[2];
        const int n = decoder.feed(b, decoded);
        for (int i = 0; i < n; ++i) in.push_back(LineByte{cp437OfTyped(decoded[i]), 0});
    }

    void flush() {
        drainToCodec();
        while (connected && out.size() > 0) {
            ssize_t n;
            if (kind == HostKind::STDIO) {
                pollfd p{outFd, POLLOUT, 0};
                if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {
                    if (p.revents & (POLLERR | POLLHUP)) disconnect();
                    break;
                }
                n = write(outFd, out.data(), std::min<std::size_t>(out.size(), PIPE_BUF));
            } else {
                n = ::send(outFd, out.data(), out.size(), MSG_NOSIGNAL);
            }
            if (n > 0) {
                out.consume(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            // Either way the call is over, as after a hang-up; a line that
            // cannot be written is said, since the caller saw nothing and
            // nothing else would tell why.
            if (n < 0 && !isHangUp(errno)) {
                std::fprintf(stderr, "DOS_COM%d: cannot write to the line: %s; the call ends\n", com,
                             std::strerror(errno));
            }
            disconnect();
            break;
        }
        flushMark = pendingOut() + FLUSH_AT;
        noteFastRoom();
        changed();   // room to send, CTS
    }

private:
    // ---- TelnetSink
    void telnetToHost(const char* bytes, std::size_t n) override {
        settleLoan();
        out.append(bytes, n);
        noteFastRoom();
    }
    void telnetData(std::uint8_t byte) override { deliver(byte); }
    void telnetBreak() override {
        // A character the decoder was in the middle of is cut off by the break.
        if (decoder.pending()) {
            decoder = Utf8Decoder{};
            in.push_back(LineByte{cp437OfTyped(REPLACEMENT_CHARACTER), 0});
        }
        in.push_back(LineByte{0, LINE_BREAK});
    }
};

using OpenTransports = std::unique_ptr<HostLine>[UART_COUNT];
PLATFORM_STATE(OpenTransports, openTransports);

}  // namespace

bool isStdioLine(const char* spec) {
    return spec != nullptr && std::strncmp(spec, "stdio", 5) == 0 && (spec[5] == '\0' || spec[5] == ',');
}

bool isOpenSocket(long fd) {
    if (fd < 0 || fd > INT32_MAX) return false;
    struct stat st {};
    return ::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode);
}

LinePeer* openLineTransport(int com, const char* spec) {
    if (com < 1 || com > UART_COUNT || spec == nullptr) return nullptr;
    std::string_view text(spec);
    auto line = std::make_unique<HostLine>();
    // Options after the first comma.
    if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
        std::string_view rest = text.substr(comma + 1);
        text = text.substr(0, comma);
        while (!rest.empty()) {
            const std::size_t next = rest.find(',');
            const std::string_view option = rest.substr(0, next);
            if (option == "utf8") line->options.utf8 = true;
            else if (option == "throttle") line->options.throttle = true;
            else std::fprintf(stderr, "DOS_COM%d: unknown option '%.*s'\n", com, static_cast<int>(option.size()), option.data());
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        }
    }
    auto after = [&](std::string_view prefix, std::string_view& value) {
        if (text.substr(0, prefix.size()) != prefix) return false;
        value = text.substr(prefix.size());
        return true;
    };
    std::string_view value;
    int fd = -1;
    bool ok = false;
    if (after("telnet-listen:", value) || after("listen:", value)) {
        line->telnet = text.substr(0, 7) == "telnet-";
        line->kind = HostKind::LISTEN;
        ok = splitHostPort(com, value, line->host, line->port);
        if (ok) {
            std::string why;
            line->listenFd = openSocket(line->host, line->port, true, why);
            ok = line->listenFd >= 0;
            if (!ok) {
                std::fprintf(stderr, "DOS_COM%d: cannot listen on %s:%s: %s\n", com, line->host.c_str(),
                             line->port.c_str(), why.c_str());
            }
        }
    } else if (after("tcp:", value)) {
        line->kind = HostKind::CONNECT;
        ok = splitHostPort(com, value, line->host, line->port);
    } else if (after("telnet-fd:", value) || after("fd:", value)) {
        line->telnet = text.substr(0, 7) == "telnet-";
        line->kind = HostKind::FD;
        if (!parseNumber(value, fd)) {
            std::fprintf(stderr, "DOS_COM%d: '%.*s' is no descriptor number\n", com, static_cast<int>(value.size()),
                         value.data());
        } else if (fcntl(fd, F_GETFD) < 0) {
            std::fprintf(stderr, "DOS_COM%d: descriptor %d is not open (%s)\n", com, fd, std::strerror(errno));
        } else {
            ok = true;
        }
        line->inFd = line->outFd = fd;
    } else if (isStdioLine(spec)) {
        line->kind = HostKind::STDIO;
        line->inFd = 0;
        line->outFd = 1;
        ok = true;
        // A caller who hangs up closes the pipe; that is carrier loss, not a signal.
        signal(SIGPIPE, SIG_IGN);
    } else {
        std::fprintf(stderr,
                     "DOS_COM%d: '%.*s' is no kind of line; the kinds are listen:HOST:PORT, "
                     "telnet-listen:HOST:PORT, tcp:HOST:PORT, fd:N, telnet-fd:N and stdio\n",
                     com, static_cast<int>(text.size()), text.data());
    }
    if (ok && line->telnet && !telnetSupported()) {
        std::fprintf(stderr, "DOS_COM%d: this build was configured without telnet (QVX_TELNET=OFF)\n", com);
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "DOS_COM%d: cannot use '%s'\n", com, spec);
        return nullptr;
    }
    line->com = com;
    openTransports[com - 1] = std::move(line);
    return openTransports[com - 1].get();
}

void closeLineTransports() {
    for (auto& line : openTransports) {
        if (line) line->beforeSleep();
        line.reset();
    }
}

}  // namespace pc
