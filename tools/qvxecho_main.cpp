// qvxecho: an echo door. Opens COM1 through the comm session, greets the
// caller and sends back every byte the caller types.
//
//   qvxecho [--raw] [--bps N] [--send FILE]
//
// The line is whatever DOS_COM1 names (see the README); its UART sits where
// DOS_COM1_BASE and DOS_COM1_IRQ put it. --bps is the port and connection
// speed (default 115200; it sets the divisor, which only a throttled line
// feels). --send FILE: once the caller's first byte arrives (that byte is
// taken as "go" and not echoed) the file's bytes go out through sendBlock
// before the echo starts, the way a door shows a screen after "press a key";
// waiting for the caller first also lets telnet finish negotiating.
//
// The echo is for a person at a terminal: Enter (CR, CR LF or CR NUL) comes
// back as CR LF, so each line stays on the screen, and Backspace or DEL as
// BS blank BS, which rubs the character out. --raw sends back every byte
// exactly as it came, for checking a line byte for byte.
//
// A line that reads "bye" (any case, ended by CR or LF) hangs up: a parting
// line, the comm session's close with hang-up, exit status 0. Carrier loss
// ends the program with status 2, wherever it is seen.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/comm_session.h"
#include "comm/uart_driver.h"
#include "door/door_hooks.h"
#include "host/qvx_config.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "platform/uart.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tools/program_help.h"

namespace {

constexpr int EXIT_CARRIER_LOST = 2;
constexpr int EXIT_SETUP = 1;   // no line to open, or the file to send cannot be read
constexpr char GREETING[] = "qvxecho: what you type comes back. A line \"bye\" hangs up.\r\n";
constexpr char PARTING[] = "\r\nqvxecho: goodbye.\r\n";
constexpr std::size_t SEND_PIECE = 1024;
constexpr std::uint8_t BS = 0x08, DEL = 0x7F, CR = '\r', LF = '\n';

[[noreturn]] void carrierLost() {
    commClose();
    pc::terminate(EXIT_CARRIER_LOST);
}

// The comm session ends the program itself when the carrier goes while it
// waits for room to send (endDoor); that exit must read as carrier loss too.
void carrierAwareExit(int exitCode) { std::exit(doorState.carrierLost != 0 ? EXIT_CARRIER_LOST : exitCode); }

// The sysop watches the call on the local screen: what goes to the caller
// is shown there too, through the same writer a door's output takes. (A NUL
// would end the writer's text; it shows nothing on a terminal either.) For a
// BEL the writer rings the output layer's bell, which in a remote session
// also sends BEL to the caller; the bytes here have gone to the caller
// already, so the local copy is made as for a local session and adds nothing
// to the line.
void showLocally(const char* bytes, std::size_t length) {
    const CommMode commMode = doorState.commMode;
    doorState.commMode = CommMode::Local;
    char piece[SEND_PIECE + 1];
    while (length > 0) {
        std::size_t used = 0, kept = 0;
        while (used < length && kept < SEND_PIECE) {
            if (bytes[used] != '\0') piece[kept++] = bytes[used];
            ++used;
        }
        piece[kept] = '\0';
        writeScreen(piece);
        bytes += used;
        length -= used;
    }
    doorState.commMode = commMode;
}

void send(const char* bytes, std::size_t length) {
    sendBlock(bytes, static_cast<std::uint16_t>(length));
    showLocally(bytes, length);
}

void sendText(const char* text) { send(text, std::strlen(text)); }

// Waits for the caller's first byte and returns it.
std::uint8_t waitFirstByte() {
    for (;;) {
        const int b = commReadByte();
        if (b >= 0) return static_cast<std::uint8_t>(b);
        if (checkCarrier() == 0) carrierLost();
        giveTimeSlice();
    }
}

// 0 when the whole file went out, else the errno that stopped it: a read
// error is not the file's end.
int sendFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return errno;
    std::vector<char> piece(SEND_PIECE);
    for (;;) {
        const std::size_t n = std::fread(piece.data(), 1, piece.size(), file);
        if (n == 0) break;
        send(piece.data(), n);
    }
    const int error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    return error;
}

// Watches the caller's keystrokes for the line "bye". Backspace and DEL take
// a character back, as a caller correcting a typo expects; a NUL (telnet's
// padding after CR on a raw line) counts for nothing.
struct ByeWatch {
    char line[4] = {};
    std::size_t length = 0;
    bool overflow = false;

    bool feed(std::uint8_t b) {
        if (b == '\r' || b == '\n') {
            const bool bye = !overflow && length == 3 && std::strncmp(line, "bye", 3) == 0;
            length = 0;
            overflow = false;
            return bye;
        }
        if (b == 0) return false;
        if (b == 0x08 || b == 0x7F) {
            if (length > 0 && !overflow) --length;
            return false;
        }
        if (length < 3) line[length++] = static_cast<char>(std::tolower(b));
        else overflow = true;
        return false;
    }
};

// What the terminal-minded echo sends back for the caller's bytes: at most
// three bytes out per byte in, so `out` holds 3 * n.
struct CookedEcho {
    bool afterCr = false;

    std::size_t translate(const std::uint8_t* in, std::size_t n, char* out) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = in[i];
            const bool wasCr = afterCr;
            afterCr = b == CR;
            if (b == CR) {
                out[length++] = CR;
                out[length++] = LF;
            } else if (wasCr && (b == LF || b == 0)) {
                // The second half of the caller's end of line.
            } else if (b == BS || b == DEL) {
                out[length++] = BS;
                out[length++] = ' ';
                out[length++] = BS;
            } else {
                out[length++] = static_cast<char>(b);
            }
        }
        return length;
    }
};

constexpr ProgramHelp HELP = {
    "qvxecho",
    "usage: qvxecho [--raw] [--bps N] [--send FILE]\n",
    "An echo door for trying a line: opens COM1 through the comm session, greets the caller and\n"
    "sends back whatever the caller types (Enter as CR LF, Backspace or DEL as a rub-out).\n"
    "A line \"bye\" hangs up.\n"
    "\n"
    "  --raw          echo every byte exactly as it came\n"
    "  --bps N        the port speed, 300 to 115200 (default 115200)\n"
    "  --send FILE    send the file's bytes once the caller presses a first key\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Settings (environment):\n"
    "  DOS_COM1       the line: listen:HOST:PORT, telnet-listen:HOST:PORT, fd:N, telnet-fd:N,\n"
    "                 stdio or tcp:HOST:PORT, with ,utf8 and ,throttle options\n"
    "  DOS_COM1_BASE, DOS_COM1_IRQ, DOS_COM1_UART   where the UART sits and what it is\n"
    "  DOS_CONSOLE    none keeps the terminal for plain output\n"
    "See qvx-settings(7) for every setting.\n"
    "\n"
    "Exit status: 0 after \"bye\", 1 when DOS_COM1 gives no line or FILE cannot be read,\n"
    "2 for a wrong argument or when the caller hangs up.\n",
};

int usage() { return badArguments(HELP); }

}  // namespace

int main(int argc, char** argv) {
    long bps = 115200;
    const char* sendPath = nullptr;
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--raw") == 0) {
            raw = true;
        } else if (std::strcmp(argv[i], "--bps") == 0 && i + 1 < argc) {
            char* end = nullptr;
            bps = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || bps < 300 || bps > 115200) return usage();
        } else if (std::strcmp(argv[i], "--send") == 0 && i + 1 < argc) {
            sendPath = argv[++i];
        } else if (int status = 0; answerHelpOrVersion(HELP, argv[i], &status)) {
            return status;
        } else {
            return usage();
        }
    }
    if (pc::setting("COM1") == nullptr) {
        std::fprintf(stderr, "qvxecho: DOS_COM1 names no line (e.g. DOS_COM1=telnet-listen:127.0.0.1:2323)\n");
        return EXIT_SETUP;
    }

    pc::boot();
    installDoorHooks();
    // The transport has said what is wrong with the setting; without a line
    // the door would only wait out the carrier grace and report a hang-up.
    const pc::Uart* uart = pc::comUart(1);
    if (uart == nullptr || uart->line == nullptr) {
        std::fprintf(stderr, "qvxecho: COM1 has no line to open\n");
        return EXIT_SETUP;
    }
    pc::setTerminateHook(carrierAwareExit);
    initConsole();   // calibrates the delay unit the carrier grace is counted in
    // The local screen: the session scrolls in the top 24 rows, the bottom
    // row tells the sysop what this is.
    setWindowRows(24);
    clearScreen();
    char status[SCREEN_COLUMNS + 1];
    std::snprintf(status, sizeof status, " qvxecho   COM1: %-40.40s   \"bye\" hangs up ", pc::setting("COM1"));
    writeTextAt(0, 24, status, 0x1F);
    setCursor(0, 0);
    qvxConfig.comPortNumber = 1;
    qvxConfig.comBase = static_cast<std::uint16_t>(pc::settingNumber("COM1_BASE", 0x3F8));
    qvxConfig.comIrq = static_cast<std::uint8_t>(pc::settingNumber("COM1_IRQ", 4));
    commLine.openBps = static_cast<std::int32_t>(bps);
    commLine.connectBps = static_cast<std::int32_t>(bps);
    doorState.commMode = CommMode::Remote;
    // A listening line waits here for its caller.
    openComm(0);

    sendText(GREETING);
    if (sendPath != nullptr) {
        waitFirstByte();
        if (const int error = sendFile(sendPath); error != 0) {
            std::fprintf(stderr, "qvxecho: cannot read %s: %s\n", sendPath, std::strerror(error));
            closeComm(1);
            pc::terminate(EXIT_SETUP);
        }
    }

    ByeWatch watch;
    CookedEcho cooked;
    std::uint8_t buffer[512];
    char echo[3 * sizeof buffer];
    for (;;) {
        const int n = commReadBlock(buffer, sizeof buffer);
        if (n > 0) {
            if (raw) {
                send(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            } else {
                const std::size_t length = cooked.translate(buffer, static_cast<std::size_t>(n), echo);
                if (length > 0) send(echo, length);
            }
            for (int i = 0; i < n; ++i) {
                if (watch.feed(buffer[i])) {
                    sendText(PARTING);
                    closeComm(1);
                    pc::terminate(0);
                }
            }
            continue;
        }
        if (checkCarrier() == 0) carrierLost();
        giveTimeSlice();
    }
}
