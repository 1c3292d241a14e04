#include "platform/line_transports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if QVX_HAVE_LIBTELNET
#include <libtelnet.h>
#endif

#include "platform/cp437.h"
#include "platform/clock.h"

namespace pc {

// ---------------------------------------------------------------- loopback

void LoopbackLine::send(std::string_view bytes, std::uint8_t errors) {
    for (const char c : bytes) toUart.push_back(LineByte{static_cast<std::uint8_t>(c), errors});
}

bool LoopbackLine::receive(LineByte& out) {
    if (toUart.empty()) return false;
    out = toUart.front();
    toUart.pop_front();
    return true;
}

bool LoopbackLine::takeBreak() {
    const bool was = breakPending;
    breakPending = false;
    return was;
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

namespace {

// A character from the caller's UTF-8 terminal as the CP437 byte it stands
// for; '?' when the page has none. Only the upper half is taken from the
// glyphs: a control byte arrives as itself, never as its picture.
int cp437Of(std::uint32_t code) {
    if (code < 0x80) return static_cast<int>(code);
    const int byte = unicodeToCp437(code);
    return byte >= 0x80 ? byte : '?';
}

}  // namespace

// Control characters and ASCII pass as they are: on the line they are the
// caller's terminal controls, not the glyphs the local screen shows for them.
int encodeCp437(std::uint8_t c, char out[3]) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    return static_cast<int>(cp437ToUtf8(c, out));
}

int Utf8Decoder::feed(std::uint8_t byte) {
    if (pending > 0) {
        if ((byte & 0xC0) == 0x80) {
            code = (code << 6) | (byte & 0x3F);
            if (--pending == 0) return cp437Of(code);
            return -1;
        }
        pending = 0;   // a broken sequence: start again with this byte
    }
    if (byte < 0x80) return byte;
    if ((byte & 0xE0) == 0xC0) {
        code = byte & 0x1F;
        pending = 1;
    } else if ((byte & 0xF0) == 0xE0) {
        code = byte & 0x0F;
        pending = 2;
    } else if ((byte & 0xF8) == 0xF0) {
        code = byte & 0x07;
        pending = 3;
    } else {
        return '?';   // a stray continuation byte
    }
    return -1;
}

// ---------------------------------------------------------------- host lines

namespace {

enum class HostKind { LISTEN, CONNECT, FD, STDIO };

inline constexpr std::size_t SEND_BUFFER = 64 * 1024;     // the host send buffer CTS follows
inline constexpr std::size_t READ_CHUNK = 16 * 1024;
inline constexpr std::size_t RECEIVE_HIGH = 16 * 1024;    // stop reading the host above this
inline constexpr std::size_t FLUSH_AT = 16 * 1024;        // write to the host once this much waits
inline constexpr unsigned POLL_EVERY_WINDOWS = 1024;      // host I/O at most this often between idles

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool splitHostPort(std::string_view address, std::string& host, std::string& port) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= address.size()) return false;
    host.assign(address.substr(0, colon));
    port.assign(address.substr(colon + 1));
    return true;
}

int openSocket(const std::string& host, const std::string& port, bool listening) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (listening) hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        bool ok = false;
        if (listening) {
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            ok = bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0;
        } else {
            ok = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        }
        if (!ok) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

#if QVX_HAVE_LIBTELNET
// libtelnet starts inflating the input at any IAC SB COMPRESS2 ... IAC SE,
// whether compression was offered or not: a caller's client, or noise on the
// line, would turn all that follows into zlib data, and what the door then
// received would depend on how the network cut the stream. This line never
// offers compression, so those subnegotiations are taken out before libtelnet
// sees them. The filter follows the stream across reads: a sequence cut at
// any byte is held until it is known.
class CompressFilter {
public:
    void feed(const std::uint8_t* bytes, std::size_t n, std::vector<char>& out) {
        for (std::size_t i = 0; i < n; ++i) step(bytes[i], out);
    }

private:
    enum class State : std::uint8_t { DATA, IAC, NEGOTIATION, SB_OPTION, INSIDE, INSIDE_IAC, DROP, DROP_IAC };
    State state = State::DATA;

    static void put(std::vector<char>& out, std::uint8_t b) { out.push_back(static_cast<char>(b)); }

    // After IAC: libtelnet reads a command, also where an IAC inside a
    // subnegotiation is followed by neither SE nor IAC (that ends it).
    void command(std::uint8_t b, std::vector<char>& out) {
        if (b == TELNET_SB) {
            state = State::SB_OPTION;   // held until the option shows
            return;
        }
        put(out, TELNET_IAC);
        put(out, b);
        // WILL, WONT, DO and DONT take the next byte as their option, IAC too.
        const bool negotiation = b == TELNET_WILL || b == TELNET_WONT || b == TELNET_DO || b == TELNET_DONT;
        state = negotiation ? State::NEGOTIATION : State::DATA;
    }

    void step(std::uint8_t b, std::vector<char>& out) {
        switch (state) {
            case State::DATA:
                if (b == TELNET_IAC) state = State::IAC;
                else put(out, b);
                return;
            case State::IAC:
                command(b, out);
                return;
            case State::NEGOTIATION:
                put(out, b);
                state = State::DATA;
                return;
            case State::SB_OPTION:
                if (b == TELNET_TELOPT_COMPRESS2) {
                    state = State::DROP;
                    return;
                }
                // Any byte is the option here, IAC too.
                put(out, TELNET_IAC);
                put(out, TELNET_SB);
                put(out, b);
                state = State::INSIDE;
                return;
            case State::INSIDE:
                if (b == TELNET_IAC) state = State::INSIDE_IAC;
                else put(out, b);
                return;
            case State::INSIDE_IAC:
                if (b == TELNET_SE || b == TELNET_IAC) {
                    put(out, TELNET_IAC);
                    put(out, b);
                    state = b == TELNET_SE ? State::DATA : State::INSIDE;
                    return;
                }
                command(b, out);
                return;
            case State::DROP:
                if (b == TELNET_IAC) state = State::DROP_IAC;
                return;
            case State::DROP_IAC:
                if (b == TELNET_SE) state = State::DATA;
                else if (b == TELNET_IAC) state = State::DROP;
                else command(b, out);
                return;
        }
    }
};
#endif

class HostLine : public LinePeer {
public:
    HostKind kind = HostKind::FD;
    bool telnet = false;
    LineOptions options;
    std::string host, port;
    int listenFd = -1;
    int inFd = -1, outFd = -1;
    bool connected = false;
    bool started = false;          // the program has taken the port in use
    bool readEnabled = true;       // RTS
    std::uint8_t mcrSeen = 0;
    std::vector<std::uint8_t> in;  // received, decoded, not yet taken by the UART
    std::size_t inHead = 0;
    std::vector<std::uint8_t> out; // to send, already encoded
    std::size_t outHead = 0;
    bool breakPending = false;
    bool sawCr = false;            // telnet: the last byte in was a CR (a NUL after it is padding)
    bool heldCr = false;           // telnet: a CR out waits to see whether LF follows
    bool binaryIn = false, binaryOut = false;
    Utf8Decoder decoder;
    unsigned windows = 0;
    std::uint64_t idleSeen = 0;
    short idleEvents = 0;
#if QVX_HAVE_LIBTELNET
    telnet_t* session = nullptr;
    CompressFilter compressFilter;
    std::vector<char> filtered;    // what of a read libtelnet is given
#endif

    ~HostLine() override { disconnect(); if (listenFd >= 0) close(listenFd); }

    std::uint8_t modemLines() override {
        std::uint8_t lines = msr::DSR;
        if (connected) lines |= msr::DCD;
        if (!connected || pendingOut() < SEND_BUFFER) lines |= msr::CTS;
        return lines;
    }
    bool hasReceived() override { return inHead < in.size(); }
    bool receive(LineByte& b) override {
        if (inHead >= in.size()) return false;
        b = LineByte{in[inHead++], 0};
        if (inHead == in.size()) {
            in.clear();
            inHead = 0;
        }
        return true;
    }
    bool takeBreak() override {
        const bool was = breakPending;
        breakPending = false;
        return was;
    }
    bool canTransmit() override {
        if (!connected) return true;   // no carrier: the characters go nowhere
        if (pendingOut() >= SEND_BUFFER) flush();
        return pendingOut() < SEND_BUFFER;
    }
    void transmit(std::uint8_t value) override {
        if (!connected) return;
        char encoded[3];
        const int n = options.utf8 ? encodeCp437(value, encoded) : (encoded[0] = static_cast<char>(value), 1);
        for (int i = 0; i < n; ++i) sendByte(static_cast<std::uint8_t>(encoded[i]));
        if (pendingOut() >= FLUSH_AT) flush();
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

    void poll() override {
        if (!connected) return;
        // Host I/O after the program idled (it waits for the line), when a
        // send's worth has gathered, or every so many windows of a busy loop.
        ++windows;
        if (clock.idleCalls == idleSeen && pendingOut() < FLUSH_AT && (windows % POLL_EVERY_WINDOWS) != 0) return;
        idleSeen = clock.idleCalls;
        pollNow();
    }

    std::size_t pendingOut() const { return out.size() - outHead; }

    void pollNow() {
        flushHeldCr();
        flush();
        if (connected && readEnabled && in.size() - inHead < RECEIVE_HIGH) readHost();
        updateIdle();
    }

    void start() {
        if (kind == HostKind::LISTEN) {
            // One caller, waited for now: the door cannot go on without one.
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
            const int fd = openSocket(host, port, false);
            if (fd < 0) {
                std::fprintf(stderr, "DOS_COM: cannot connect to %s:%s\n", host.c_str(), port.c_str());
                return;
            }
            inFd = outFd = fd;
        }
        if (kind != HostKind::STDIO) {
            setNonBlocking(inFd);
            const int on = 1;
            setsockopt(inFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        connected = true;
        if (telnet) startTelnet();
        updateIdle();
    }

    void disconnect() {
        if (!connected && inFd < 0) return;
        connected = false;
        removeIdleDescriptor(inFd);
        if (outFd != inFd) removeIdleDescriptor(outFd);
        if (kind != HostKind::STDIO) {
            if (inFd >= 0) close(inFd);
        }
        inFd = outFd = -1;
        out.clear();
        outHead = 0;
#if QVX_HAVE_LIBTELNET
        if (session != nullptr) {
            telnet_free(session);
            session = nullptr;
        }
#endif
    }

    void updateIdle() {
        if (!connected) return;
        const short wantIn = (readEnabled && in.size() - inHead < RECEIVE_HIGH) ? POLLIN : 0;
        const short wantOut = pendingOut() > 0 ? POLLOUT : 0;
        if (inFd == outFd) {
            const short events = static_cast<short>(wantIn | wantOut);
            if (events != idleEvents) {
                if (events != 0) addIdleDescriptor(inFd, events);
                else removeIdleDescriptor(inFd);
                idleEvents = events;
            }
        } else {
            // stdio: two descriptors.
            if (wantIn) addIdleDescriptor(inFd, POLLIN); else removeIdleDescriptor(inFd);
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
        const ssize_t n = read(inFd, buffer, sizeof buffer);
        if (n > 0) {
            received(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // End of file, a reset, a hang-up: the caller is gone.
            disconnect();
        }
    }

    void received(const std::uint8_t* bytes, std::size_t n) {
#if QVX_HAVE_LIBTELNET
        if (session != nullptr) {
            filtered.clear();
            compressFilter.feed(bytes, n, filtered);
            if (!filtered.empty()) telnet_recv(session, filtered.data(), filtered.size());
            return;
        }
#endif
        for (std::size_t i = 0; i < n; ++i) deliver(bytes[i]);
    }

    void deliver(std::uint8_t b) {
        if (options.utf8) {
            const int c = decoder.feed(b);
            if (c < 0) return;
            b = static_cast<std::uint8_t>(c);
        }
        in.push_back(b);
    }

    // One byte out, after CP437 translation: telnet escaping and the NVT
    // end-of-line rule (a bare CR goes as CR NUL) apply here.
    void sendByte(std::uint8_t b) {
#if QVX_HAVE_LIBTELNET
        if (session != nullptr) {
            if (!binaryOut) {
                if (heldCr) {
                    heldCr = false;
                    const char pair[2] = {'\r', static_cast<char>(b == '\n' ? '\n' : '\0')};
                    telnet_send(session, pair, 2);
                    if (b == '\n') return;
                }
                if (b == '\r') {
                    heldCr = true;
                    return;
                }
            }
            const char c = static_cast<char>(b);
            telnet_send(session, &c, 1);
            return;
        }
#endif
        out.push_back(b);
    }

    void flushHeldCr() {
#if QVX_HAVE_LIBTELNET
        if (session != nullptr && heldCr) {
            heldCr = false;
            const char pair[2] = {'\r', '\0'};
            telnet_send(session, pair, 2);
        }
#endif
    }

    void flush() {
        while (connected && pendingOut() > 0) {
            ssize_t n;
            if (kind == HostKind::STDIO) {
                pollfd p{outFd, POLLOUT, 0};
                if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {
                    if (p.revents & (POLLERR | POLLHUP)) disconnect();
                    return;
                }
                n = write(outFd, out.data() + outHead, std::min<std::size_t>(pendingOut(), PIPE_BUF));
            } else {
                n = ::send(outFd, out.data() + outHead, pendingOut(), MSG_NOSIGNAL);
            }
            if (n > 0) {
                outHead += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            disconnect();
            return;
        }
        if (outHead == out.size()) {
            out.clear();
            outHead = 0;
        } else if (outHead > SEND_BUFFER) {
            out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outHead));
            outHead = 0;
        }
    }

#if QVX_HAVE_LIBTELNET
    static void telnetEvent(telnet_t*, telnet_event_t* event, void* user) {
        HostLine& self = *static_cast<HostLine*>(user);
        switch (event->type) {
            case TELNET_EV_DATA:
                for (std::size_t i = 0; i < event->data.size; ++i) {
                    const auto b = static_cast<std::uint8_t>(event->data.buffer[i]);
                    // Outside binary mode a CR is followed by NUL or LF; the NUL is padding.
                    if (!self.binaryIn && self.sawCr && b == 0) {
                        self.sawCr = false;
                        continue;
                    }
                    self.sawCr = b == '\r';
                    self.deliver(b);
                }
                break;
            case TELNET_EV_SEND:
                self.out.insert(self.out.end(), event->data.buffer, event->data.buffer + event->data.size);
                break;
            case TELNET_EV_IAC:
                if (event->iac.cmd == TELNET_BREAK) self.breakPending = true;
                break;
            case TELNET_EV_WILL:
                if (event->neg.telopt == TELNET_TELOPT_BINARY) self.binaryIn = true;
                break;
            case TELNET_EV_WONT:
                if (event->neg.telopt == TELNET_TELOPT_BINARY) self.binaryIn = false;
                break;
            case TELNET_EV_DO:
                if (event->neg.telopt == TELNET_TELOPT_BINARY) self.binaryOut = true;
                break;
            case TELNET_EV_DONT:
                if (event->neg.telopt == TELNET_TELOPT_BINARY) self.binaryOut = false;
                break;
            case TELNET_EV_ERROR:
                self.connected = false;
                break;
            default:
                break;
        }
    }
#endif

    void startTelnet() {
#if QVX_HAVE_LIBTELNET
        static const telnet_telopt_t TELOPTS[] = {
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
            {-1, 0, 0},
        };
        session = telnet_init(TELOPTS, telnetEvent, 0, this);
        if (session == nullptr) return;
        telnet_negotiate(session, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(session, TELNET_DO, TELNET_TELOPT_BINARY);
        telnet_negotiate(session, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(session, TELNET_WILL, TELNET_TELOPT_ECHO);
        flush();
#endif
    }
};

std::unique_ptr<HostLine> openTransports[UART_COUNT];

bool parseNumber(std::string_view text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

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
        ok = splitHostPort(value, line->host, line->port);
        if (ok) {
            line->listenFd = openSocket(line->host, line->port, true);
            ok = line->listenFd >= 0;
        }
    } else if (after("tcp:", value)) {
        line->kind = HostKind::CONNECT;
        ok = splitHostPort(value, line->host, line->port);
    } else if (after("telnet-fd:", value) || after("fd:", value)) {
        line->telnet = text.substr(0, 7) == "telnet-";
        line->kind = HostKind::FD;
        ok = parseNumber(value, fd) && fcntl(fd, F_GETFD) >= 0;
        line->inFd = line->outFd = fd;
    } else if (text == "stdio") {
        line->kind = HostKind::STDIO;
        line->inFd = 0;
        line->outFd = 1;
        ok = true;
        // A caller who hangs up closes the pipe; that is carrier loss, not a signal.
        signal(SIGPIPE, SIG_IGN);
    }
#if !QVX_HAVE_LIBTELNET
    if (ok && line->telnet) {
        std::fprintf(stderr, "DOS_COM%d: this build has no telnet support\n", com);
        ok = false;
    }
#endif
    if (!ok) {
        std::fprintf(stderr, "DOS_COM%d: cannot use '%s'\n", com, spec);
        return nullptr;
    }
    openTransports[com - 1] = std::move(line);
    return openTransports[com - 1].get();
}

void closeLineTransports() {
    for (auto& line : openTransports) {
        if (line) {
            line->flushHeldCr();
            line->flush();
        }
        line.reset();
    }
}

}  // namespace pc
