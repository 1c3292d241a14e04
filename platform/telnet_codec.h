// Telnet on a host line: the options the door negotiates (binary both ways,
// suppress go-ahead, the door echoes), IAC escaped on the way out and
// stripped on the way in, the NVT end-of-line rule, BREAK as a line break.
//
// A caller may send anything. Only BINARY, SGA and ECHO are offered or
// accepted; every other option is refused and never acted on. None of the
// three subnegotiates, so every subnegotiation is dropped before libtelnet
// sees it, however long it runs: an unasked-for COMPRESS2 start can never
// switch the caller's stream to compressed, and a subnegotiation that never
// ends costs no memory (it swallows bytes until IAC SE).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// Where the codec's results go.
class TelnetSink {
public:
    virtual ~TelnetSink() = default;
    // Protocol bytes and escaped data for the caller.
    virtual void telnetToHost(const char* bytes, std::size_t n) = 0;
    // One data byte from the caller, unescaped.
    virtual void telnetData(std::uint8_t byte) = 0;
    // The caller sent IAC BRK, in order with the data around it.
    virtual void telnetBreak() = 0;
};

// Whether this build speaks telnet (libtelnet was found, or telnet was left out).
bool telnetSupported();

class TelnetCodec {
public:
    TelnetCodec() = default;
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;
    ~TelnetCodec() { stop(); }

    // Starts a session whose offers go to the sink at once; false when the
    // build has no telnet or the session cannot be made.
    bool start(TelnetSink& sink);
    void stop();
    bool active() const { return session != nullptr; }
    // Bytes from the caller.
    void receive(const std::uint8_t* bytes, std::size_t n);
    // One byte for the caller, after any CP437 translation.
    void send(std::uint8_t byte);
    // A run of them, as that many sends would.
    void send(const std::uint8_t* bytes, std::size_t n);
    // A CR held back to see whether LF follows goes out as CR NUL.
    void flushHeldCr();
    // The caller broke the protocol; the line hangs up.
    bool failed() const { return protocolError; }

    // ---- for the session's event handler
    void event(int type, const char* bytes, std::size_t n, int code);

private:
    enum class Scan : std::uint8_t { DATA, IAC, OPTION, SUB, SUB_IAC };
    void pass(const std::uint8_t* bytes, std::size_t n);

    void* session = nullptr;   // libtelnet's telnet_t
    TelnetSink* sink = nullptr;
    Scan scan = Scan::DATA;
    bool sawCr = false;        // the last data byte in was a CR (a NUL after it is padding)
    bool heldCr = false;       // a CR out waits to see whether LF follows
    bool binaryIn = false, binaryOut = false;
    bool protocolError = false;
};

}  // namespace pc
