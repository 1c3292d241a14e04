// The host console: the PC's local screen and keyboard on the sysop's terminal.
//
// Text screen memory (B800:0000, or B000:0000 in mode 7) is drawn on the
// terminal through ncursesw: CP437 shown as the Unicode characters it stands
// for, PC attributes as terminal colours (bright foreground, blink where the
// terminal has it, the MDA's underline and reverse in mode 7), the cursor
// where the BIOS data area puts it. Keys typed on the terminal are decoded
// into BIOS scan codes and put into the BIOS keyboard buffer.
//
// The terminal is taken only when the program shows that it uses the local
// screen: when screen memory first changes after boot, or when it waits for
// a key (INT 16h 00h). A utility that only prints lines on standard output
// leaves the terminal as it found it. Redraws are rate-limited (at most about
// 30 a second, only when something changed) and done from interrupt windows,
// idle included, and once more at exit.
//
// The terminal is restored at every way out: the program's exit actions, the
// C library's exit, and SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGSEGV (restore,
// then the signal's previous action). Keys reach the program raw, as on a PC:
// Ctrl-C is the key 2E03h, not a signal.
//
// Headless (no drawing, no keys but those tests push) when there is no
// terminal on standard input and output, or when a COM port carries the
// caller's line on stdio (DOS_COMn=stdio). DOS_CONSOLE=none forces headless,
// DOS_CONSOLE=terminal forces the controlling terminal (/dev/tty), and
// DOS_CONSOLE=socket:PATH is headless here with the screen and keyboard served
// to watchers instead (platform/console_socket.h).
#pragma once

#include <array>
#include <cstdint>

namespace pc {

enum class ConsoleMode : std::uint8_t { HEADLESS, TERMINAL };

inline constexpr int CONSOLE_MAX_ROWS = 50;
inline constexpr int CONSOLE_MAX_COLUMNS = 80;
inline constexpr int CONSOLE_MAX_CELLS = CONSOLE_MAX_ROWS * CONSOLE_MAX_COLUMNS;

// The console's state. The terminal library's own objects live in the .cpp;
// closeHostConsole lets go of them, so reset by closing, not by assignment,
// while the console is active.
struct HostConsole {
    ConsoleMode mode = ConsoleMode::HEADLESS;   // what the settings decided at boot
    bool active = false;          // the terminal is ours (curses mode)
    bool released = false;        // lent to a child program (releaseHostConsole)
    int inFd = -1, outFd = -1;    // the terminal, our own descriptors
    bool controllingTerminal = false;   // DOS_CONSOLE=terminal: /dev/tty, opened when taken

    // What was last drawn: the screen's cells, and what else decides the picture.
    std::array<std::uint8_t, CONSOLE_MAX_CELLS * 2> shown{};
    bool shownValid = false;      // false: the next draw repaints every cell
    std::uint8_t shownMode = 0xFF;
    std::uint16_t shownCursor = 0xFFFF, shownShape = 0xFFFF;
    int shownRows = 0, shownColumns = 0;

    // Screen memory as boot left it: a change means the program draws.
    std::array<std::uint8_t, CONSOLE_MAX_CELLS * 2> bootScreen{};
    std::uint8_t bootMode = 0;
    std::uint64_t bootWaits = 0;  // INT 16h waits counted at boot

    // Rate limits, in host monotonic nanoseconds (a real terminal, real time,
    // whichever clock the PC runs on); 0 is never.
    std::int64_t lastDraw = 0;
    std::int64_t lastInput = 0;
    std::int64_t lastCheck = 0;
    std::uint64_t idleCallsSeen = 0;

    std::uint64_t draws = 0;      // redraws sent to the terminal (tests)
    std::uint64_t keysRead = 0;   // keys decoded from the terminal (tests)
};
extern HostConsole hostConsole;

// What the settings ask for, given whether standard input and output are a
// terminal: DOS_CONSOLE first, then any DOS_COMn naming stdio, then the tty.
ConsoleMode consoleModeFromSettings(bool stdioIsTerminal);

// Boot's part: decide the mode, and arm the console (device poll, exit
// action) so that it takes the terminal when the program first draws. An
// active console stays up across a second boot unless the mode became headless.
void startHostConsole();

// Take a given terminal now, with a terminfo type (null: $TERM). The pty
// tests use it; the descriptors stay the caller's. False when the terminal
// library cannot drive it.
bool openHostConsole(int inFd, int outFd, const char* terminalType);

// A line for the sysop (a listening line's address) over the terminal's top
// row until the screen there next changes; nothing without a terminal console.
void consoleNotice(const char* text);

// Draw what changed, now, without the rate limit; a no-op unless active.
void refreshHostConsole();
// The device poll: take the terminal when due, read keys, redraw at the
// bounded rate.
void pollHostConsole();
// Read the keys the terminal has for us now, into the BIOS buffer.
void readHostConsoleKeys();

// Final redraw and the terminal back as it was. Safe to call at any time and
// more than once.
void closeHostConsole();

// A child program runs on the terminal (DOS exec): hand it back in the
// shell's modes, and take it again afterwards with a full repaint.
void releaseHostConsole();
// Whether host descriptor `fd` is the terminal the console shows the local
// screen on, right now: DOS's CON output then goes onto the local screen
// (INT 10h teletype), as on a PC, instead of past the console to the terminal.
bool hostConsoleShows(int fd);
void reclaimHostConsole();

// The BIOS key of a character typed on the console (a control character as
// Ctrl and its letter, beyond ASCII the CP437 character with scan code 0), and
// of Alt with a letter or digit; 0 for one no PC key gives. Other consoles
// than the terminal (a web page's keys) decode through these too.
std::uint16_t characterKey(std::uint32_t ch);
std::uint16_t altKey(std::uint32_t ch);

}  // namespace pc
