#include "platform/telnet_codec.h"

#if QVX_HAVE_LIBTELNET
#include <libtelnet.h>
#endif

namespace pc {

namespace {

namespace tn {   // RFC 854 command bytes, as the scanner needs them
inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;
}  // namespace tn

enum class Event { DATA, SEND, BREAK, WILL, WONT, DO, DONT, ERROR, OTHER };

}  // namespace

// libtelnet lives behind these few functions: one place knows its types.
#if QVX_HAVE_LIBTELNET

namespace {

Event eventOf(const telnet_event_t& e) {
    switch (e.type) {
        case TELNET_EV_DATA: return Event::DATA;
        case TELNET_EV_SEND: return Event::SEND;
        case TELNET_EV_IAC: return e.iac.cmd == TELNET_BREAK ? Event::BREAK : Event::OTHER;
        case TELNET_EV_WILL: return Event::WILL;
        case TELNET_EV_WONT: return Event::WONT;
        case TELNET_EV_DO: return Event::DO;
        case TELNET_EV_DONT: return Event::DONT;
        case TELNET_EV_ERROR: return Event::ERROR;
        default: return Event::OTHER;
    }
}

void onEvent(telnet_t*, telnet_event_t* e, void* user) {
    const bool hasData = e->type == TELNET_EV_DATA || e->type == TELNET_EV_SEND;
    const bool negotiation = e->type == TELNET_EV_WILL || e->type == TELNET_EV_WONT || e->type == TELNET_EV_DO ||
                             e->type == TELNET_EV_DONT;
    static_cast<TelnetCodec*>(user)->event(static_cast<int>(eventOf(*e)), hasData ? e->data.buffer : nullptr,
                                          hasData ? e->data.size : 0, negotiation ? e->neg.telopt : -1);
}

// What the door offers and accepts; libtelnet refuses everything else.
const telnet_telopt_t TELOPTS[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

void* sessionOpen(TelnetCodec& codec) {
    telnet_t* t = telnet_init(TELOPTS, onEvent, 0, &codec);
    if (t == nullptr) return nullptr;
    telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_ECHO);
    return t;
}
void sessionClose(void* s) { telnet_free(static_cast<telnet_t*>(s)); }
void sessionReceive(void* s, const std::uint8_t* bytes, std::size_t n) {
    telnet_recv(static_cast<telnet_t*>(s), reinterpret_cast<const char*>(bytes), n);
}
void sessionSend(void* s, const char* bytes, std::size_t n) { telnet_send(static_cast<telnet_t*>(s), bytes, n); }
constexpr int BINARY_OPTION = TELNET_TELOPT_BINARY;
constexpr bool SUPPORTED = true;

}  // namespace

#else

namespace {
void* sessionOpen(TelnetCodec&) { return nullptr; }
void sessionClose(void*) {}
void sessionReceive(void*, const std::uint8_t*, std::size_t) {}
void sessionSend(void*, const char*, std::size_t) {}
constexpr int BINARY_OPTION = 0;
constexpr bool SUPPORTED = false;
}  // namespace

#endif

bool telnetSupported() { return SUPPORTED; }

bool TelnetCodec::start(TelnetSink& to) {
    stop();
    sink = &to;
    scan = Scan::DATA;
    sawCr = heldCr = binaryIn = binaryOut = protocolError = false;
    session = sessionOpen(*this);
    return session != nullptr;
}

void TelnetCodec::stop() {
    if (session != nullptr) sessionClose(session);
    session = nullptr;
}

void TelnetCodec::event(int type, const char* bytes, std::size_t n, int code) {
    switch (static_cast<Event>(type)) {
        case Event::DATA:
            for (std::size_t i = 0; i < n; ++i) {
                const auto b = static_cast<std::uint8_t>(bytes[i]);
                // Outside binary mode a CR is followed by NUL or LF; the NUL is padding.
                if (!binaryIn && sawCr && b == 0) {
                    sawCr = false;
                    continue;
                }
                sawCr = b == '\r';
                sink->telnetData(b);
            }
            break;
        case Event::SEND: sink->telnetToHost(bytes, n); break;
        case Event::BREAK: sink->telnetBreak(); break;
        case Event::WILL: if (code == BINARY_OPTION) binaryIn = true; break;
        case Event::WONT: if (code == BINARY_OPTION) binaryIn = false; break;
        case Event::DO: if (code == BINARY_OPTION) binaryOut = true; break;
        case Event::DONT: if (code == BINARY_OPTION) binaryOut = false; break;
        case Event::ERROR: protocolError = true; break;
        case Event::OTHER: break;
    }
}

// Hands libtelnet everything but subnegotiations. An IAC is held back until
// the byte after it shows whether a subnegotiation starts; the option byte
// after WILL, WONT, DO and DONT is passed whatever its value.
void TelnetCodec::receive(const std::uint8_t* bytes, std::size_t n) {
    if (session == nullptr) return;
    std::size_t run = 0;   // start of the bytes still to pass
    for (std::size_t i = 0; i < n && !protocolError; ++i) {
        const std::uint8_t b = bytes[i];
        switch (scan) {
            case Scan::DATA:
                if (b == tn::IAC) {
                    pass(bytes + run, i - run);
                    run = i + 1;
                    scan = Scan::IAC;
                }
                break;
            case Scan::IAC:
                if (b == tn::SB) {
                    run = i + 1;
                    scan = Scan::SUB;
                    break;
                }
                pass(&tn::IAC, 1);
                run = i;
                scan = (b >= tn::WILL && b <= tn::DONT) ? Scan::OPTION : Scan::DATA;
                break;
            case Scan::OPTION:
                scan = Scan::DATA;
                break;
            case Scan::SUB:
                if (b == tn::IAC) scan = Scan::SUB_IAC;
                run = i + 1;
                break;
            case Scan::SUB_IAC:
                // IAC SE ends it; IAC IAC is an escaped FFh inside it.
                scan = b == tn::SE ? Scan::DATA : Scan::SUB;
                run = i + 1;
                break;
        }
    }
    if (scan == Scan::DATA || scan == Scan::OPTION) pass(bytes + run, n > run ? n - run : 0);
}

void TelnetCodec::pass(const std::uint8_t* bytes, std::size_t n) {
    if (n > 0 && session != nullptr && !protocolError) sessionReceive(session, bytes, n);
}

// The NVT end-of-line rule outside binary mode: a bare CR goes as CR NUL.
void TelnetCodec::send(std::uint8_t b) {
    if (session == nullptr) return;
    if (!binaryOut) {
        if (heldCr) {
            heldCr = false;
            const char pair[2] = {'\r', static_cast<char>(b == '\n' ? '\n' : '\0')};
            sessionSend(session, pair, 2);
            if (b == '\n') return;
        }
        if (b == '\r') {
            heldCr = true;
            return;
        }
    }
    const char c = static_cast<char>(b);
    sessionSend(session, &c, 1);
}

void TelnetCodec::send(const std::uint8_t* bytes, std::size_t n) {
    if (session == nullptr) return;
    std::size_t i = 0;
    while (i < n) {
        // A CR, and the byte after one held, take the end-of-line rule one
        // at a time; the bytes between go to the session in one call, which
        // escapes IAC as it does byte by byte.
        if (!binaryOut && (heldCr || bytes[i] == '\r')) {
            send(bytes[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < n && (binaryOut || bytes[end] != '\r')) ++end;
        sessionSend(session, reinterpret_cast<const char*>(bytes + i), end - i);
        i = end;
    }
}

void TelnetCodec::flushHeldCr() {
    if (session == nullptr || !heldCr) return;
    heldCr = false;
    const char pair[2] = {'\r', '\0'};
    sessionSend(session, pair, 2);
}

}  // namespace pc
