#include "platform/host_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/clock.h"
#include "platform/console_socket.h"
#include "platform/cp437.h"
#include "platform/key_codes.h"
#include "platform/keyboard.h"
#include "platform/line_transports.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/settings.h"

// The terminal library comes last: its header defines macros (OK, ERR,
// refresh, erase, ...) that would otherwise reach the declarations above.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif

namespace pc {

PLATFORM_KEPT(HostConsole, hostConsole,
              "the terminal is the process's from its first boot to its end: every boot's startHostConsole decides "
              "again what it shows");

namespace {

constexpr std::int64_t DRAW_INTERVAL = 33000000;    // about 30 redraws a second at most
constexpr std::int64_t INPUT_INTERVAL = 2000000;    // key reads between idles
constexpr std::int64_t CHECK_INTERVAL = 33000000;   // looks for the first drawing
constexpr int ESCAPE_DELAY_MS = 25;                 // a lone Esc against the start of a sequence

constexpr std::uint8_t MODE_MONO_TEXT = 7;
constexpr std::uint16_t BDA_PAGE_START = 0x004E;    // word: offset of the active page in screen memory
constexpr std::uint16_t CURSOR_HIDDEN_BIT = 0x2000; // start-line bit 5 of the shape word turns it off

// PC colour numbers (blue 1, green 2, red 4) in the terminal's order (red 1, green 2, blue 4).
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV};
constexpr int FATAL_SIGNAL_COUNT = sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0];

// The terminal library's objects, and what was changed in the process to use
// them; all given back by closeHostConsole.
struct Terminal {
    SCREEN* screen = nullptr;
    FILE* in = nullptr;
    FILE* out = nullptr;
    int ownFd = -1;                  // /dev/tty when we opened it
    bool colour = false;
    bool sixteenColours = false;     // bright colours as colours 8-15, not bold
    wchar_t glyphs[256] = {};        // each CP437 byte as the terminal will show it
    char savedLocale[64] = {};
    bool localeChanged = false;
    struct sigaction previous[FATAL_SIGNAL_COUNT] = {};
    bool handlers[FATAL_SIGNAL_COUNT] = {};
    bool atexitRegistered = false;
    bool warned = false;
    // What a terminal smaller than the screen does not show, said once.
    char sizeNotice[160] = {};
    bool toldSize = false;
    bool noticeShown = false;        // the terminal's top row holds a notice
};
PLATFORM_KEPT(Terminal, terminal, "what the terminal library holds, given back by closeHostConsole only");

// ---------------------------------------------------------------- geometry

// What the BIOS data area says the text screen is.
struct TextScreen {
    bool text = false;
    bool mono = false;
    int rows = 25, columns = 80;
    FarPtr memory{};
    std::uint16_t cursor = 0, shape = 0;
    std::uint8_t mode = 0;
};

TextScreen currentScreen() {
    TextScreen s;
    s.mode = peek8(bda::at(bda::VIDEO_MODE));
    s.text = s.mode <= 3 || s.mode == MODE_MONO_TEXT;
    s.mono = s.mode == MODE_MONO_TEXT;
    const std::uint16_t columns = peek16(bda::at(bda::VIDEO_COLUMNS));
    s.columns = (columns == 0 || columns > CONSOLE_MAX_COLUMNS) ? CONSOLE_MAX_COLUMNS : columns;
    // EGA and VGA BIOSes keep rows - 1 at 0040:0084; older ones leave it 0.
    const std::uint8_t lastRow = peek8(bda::at(bda::LAST_ROW));
    s.rows = (lastRow >= 24 && lastRow < CONSOLE_MAX_ROWS) ? lastRow + 1 : 25;
    s.memory = FarPtr{s.mono ? MDA_SEGMENT : COLOR_SEGMENT, peek16(bda::at(BDA_PAGE_START))};
    const std::uint8_t page = peek8(bda::at(bda::ACTIVE_PAGE)) & 7;
    s.cursor = peek16(bda::at(static_cast<std::uint16_t>(bda::CURSOR_POSITIONS + page * 2)));
    s.shape = peek16(bda::at(bda::CURSOR_SHAPE));
    return s;
}

std::uint8_t cellByte(const TextScreen& s, int index) {
    return peek8(FarPtr{s.memory.segment, static_cast<std::uint16_t>(s.memory.offset + index)});
}

// ---------------------------------------------------------------- drawing

short pairFor(int foreground, int background) {
    // Pair 0 is light grey on black, the PC's normal attribute.
    return terminal.sixteenColours ? static_cast<short>(background * 16 + (foreground ^ 7))
                                   : static_cast<short>(background * 8 + ((foreground & 7) ^ 7));
}

void setUpColours() {
    terminal.colour = has_colors();
    if (!terminal.colour) return;
    start_color();
    terminal.sixteenColours = COLORS >= 16 && COLOR_PAIRS >= 128;
    if (!terminal.sixteenColours && COLOR_PAIRS < 64) {
        terminal.colour = false;
        return;
    }
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    const int foregrounds = terminal.sixteenColours ? 16 : 8;
    for (int background = 0; background < 8; ++background) {
        for (int foreground = 0; foreground < foregrounds; ++foreground) {
            const short pair = pairFor(foreground, background);
            if (pair == 0) continue;
            const short fg = static_cast<short>(PC_TO_CURSES[foreground & 7] + (foreground & 8));
            init_pair(pair, fg, PC_TO_CURSES[background]);
        }
    }
}

// A PC attribute byte as the terminal's attributes and colour pair.
void terminalAttributes(std::uint8_t attribute, bool mono, attr_t& attrs, short& pair) {
    attrs = A_NORMAL;
    pair = 0;
    if (attribute & 0x80) attrs |= A_BLINK;
    if (mono) {
        // The MDA knows normal, intense, underline and reverse, not colours.
        if ((attribute & 0x77) == 0x70) attrs |= A_REVERSE;
        else if ((attribute & 0x07) == 0x01) attrs |= A_UNDERLINE;
        if (attribute & 0x08) attrs |= A_BOLD;
        return;
    }
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    if (!terminal.colour) {
        if (background > (foreground & 7)) attrs |= A_REVERSE;
        if (foreground & 8) attrs |= A_BOLD;
        return;
    }
    pair = pairFor(foreground, background);
    if ((foreground & 8) && !terminal.sixteenColours) attrs |= A_BOLD;
}

void drawCell(int row, int column, std::uint8_t character, std::uint8_t attribute, bool mono) {
    attr_t attrs;
    short pair;
    terminalAttributes(attribute, mono, attrs, pair);
    // The MDA shows nothing of a cell whose attribute is 00h, 08h, 80h or 88h.
    if (mono && (attribute & 0x77) == 0) character = ' ';
    wchar_t text[2] = {terminal.glyphs[character], L'\0'};
    cchar_t cell;
    setcchar(&cell, text, attrs, pair, nullptr);
    mvwadd_wch(stdscr, row, column, &cell);
}

void fillGlyphs() {
    for (int byte = 0; byte < 256; ++byte) {
        const wchar_t glyph = static_cast<wchar_t>(CP437_TO_UNICODE[byte]);
        // A terminal that cannot show a character on one cell would shift the
        // rest of the row; such a character is shown as '?'.
        terminal.glyphs[byte] = wcwidth(glyph) == 1 ? glyph : L'?';
    }
}

// A line for the sysop over the terminal's top row, in reverse video. It
// stays until the screen under it next changes (the picture of what is
// shown is left as it was, so only a change there draws over it).
void overlayNotice(const char* text) {
    terminal.noticeShown = true;
    const int columns = getmaxx(stdscr);
    wattr_set(stdscr, A_REVERSE, 0, nullptr);
    mvwaddnstr(stdscr, 0, 0, text, columns);
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    wclrtoeol(stdscr);
    wrefresh(stdscr);
}

// What a terminal smaller than the screen leaves out, or "" when nothing.
void describeHidden(const TextScreen& s, int lines, int columns, char* text, std::size_t size) {
    text[0] = '\0';
    if (lines >= s.rows && columns >= s.columns) return;
    char rows[48] = "", cols[48] = "";
    if (lines < s.rows) std::snprintf(rows, sizeof rows, "the top %d row%s", s.rows - lines, s.rows - lines == 1 ? "" : "s");
    if (columns < s.columns) {
        std::snprintf(cols, sizeof cols, "the right %d column%s", s.columns - columns, s.columns - columns == 1 ? "" : "s");
    }
    std::snprintf(text, size, "Terminal %dx%d, local screen %dx%d: %s%s%s not shown", columns, lines, s.columns, s.rows,
                  rows, rows[0] != '\0' && cols[0] != '\0' ? " and " : "", cols);
}

// Draws what differs from the last picture; true when anything was sent.
// A terminal with fewer rows than the screen shows its bottom rows, where a
// door keeps the status lines and the text window scrolls in; one with fewer
// columns shows the left part.
bool draw() {
    const TextScreen s = currentScreen();
    if (!s.text) return false;   // graphics modes are not shown; the last text stays
    HostConsole& c = hostConsole;
    int lines = 0, columns = 0;
    getmaxyx(stdscr, lines, columns);
    const int top = lines < s.rows ? s.rows - lines : 0;
    if (s.rows != c.shownRows || s.columns != c.shownColumns || s.mode != c.shownMode) c.shownValid = false;
    if (!c.shownValid) werase(stdscr);
    bool changed = !c.shownValid;
    const int cells = s.rows * s.columns;
    if (terminal.noticeShown && c.shownValid) {
        // The row under a notice is drawn whole once any of it changes.
        const int first = top * s.columns * 2;
        bool rowChanged = false;
        for (int i = first; i < first + s.columns * 2 && !rowChanged; ++i) rowChanged = c.shown[i] != cellByte(s, i);
        if (rowChanged) {
            for (int i = first; i < first + s.columns * 2; i += 2) c.shown[i] = static_cast<std::uint8_t>(cellByte(s, i) ^ 1);
            terminal.noticeShown = false;
        }
    } else if (!c.shownValid) {
        terminal.noticeShown = false;
    }
    for (int i = 0; i < cells; ++i) {
        const std::uint8_t character = cellByte(s, i * 2);
        const std::uint8_t attribute = cellByte(s, i * 2 + 1);
        if (c.shownValid && c.shown[i * 2] == character && c.shown[i * 2 + 1] == attribute) continue;
        c.shown[i * 2] = character;
        c.shown[i * 2 + 1] = attribute;
        if (i / s.columns >= top) drawCell(i / s.columns - top, i % s.columns, character, attribute, s.mono);
        changed = true;
    }
    if (s.cursor != c.shownCursor || s.shape != c.shownShape) changed = true;
    if (!changed) return false;
    const int row = s.cursor >> 8, column = s.cursor & 0xFF;
    const bool visible = (s.shape & CURSOR_HIDDEN_BIT) == 0 && row >= top && row < s.rows && column < s.columns &&
                         column < columns;
    curs_set(visible ? 1 : 0);
    if (visible) wmove(stdscr, row - top, column);
    wrefresh(stdscr);
    if (!terminal.toldSize) {
        describeHidden(s, lines, columns, terminal.sizeNotice, sizeof terminal.sizeNotice);
        if (terminal.sizeNotice[0] != '\0') {
            terminal.toldSize = true;
            overlayNotice(terminal.sizeNotice);
        }
    }
    c.shownValid = true;
    c.shownMode = s.mode;
    c.shownRows = s.rows;
    c.shownColumns = s.columns;
    c.shownCursor = s.cursor;
    c.shownShape = s.shape;
    ++c.draws;
    return true;
}

// The screen memory or the cursor differs from the picture on the terminal.
bool pictureStale() {
    const TextScreen s = currentScreen();
    if (!s.text) return false;
    const HostConsole& c = hostConsole;
    if (!c.shownValid || s.rows != c.shownRows || s.columns != c.shownColumns || s.mode != c.shownMode ||
        s.cursor != c.shownCursor || s.shape != c.shownShape) {
        return true;
    }
    for (int i = 0; i < s.rows * s.columns * 2; ++i) {
        if (c.shown[i] != cellByte(s, i)) return true;
    }
    return false;
}

bool drawing() {
    const HostConsole& c = hostConsole;
    return c.mode == ConsoleMode::TERMINAL && c.active && !c.released;
}

// Before the program sleeps, the screen it changed is drawn if the rate
// limit allows; if not, idle wakes when it does (nextDraw).
void drawBeforeSleep() {
    if (!drawing()) return;
    const std::int64_t now = monotonicNanos();
    if (now - hostConsole.lastDraw < DRAW_INTERVAL) return;
    hostConsole.lastDraw = now;
    draw();
}

std::int64_t nextDraw() {
    // The virtual clock's jumps are the tests' to decide.
    if (clock.kind == ClockKind::VIRTUAL || !drawing() || !pictureStale()) return NO_EVENT;
    return localNanos() + std::max<std::int64_t>(0, hostConsole.lastDraw + DRAW_INTERVAL - monotonicNanos());
}

void watchIdle(bool on) {
    if (on) {
        addSleepHook(drawBeforeSleep);
        addEventSource(nextDraw);
    } else {
        removeSleepHook(drawBeforeSleep);
        removeEventSource(nextDraw);
    }
}

// ---------------------------------------------------------------- keys

// Scan codes of the US keyboard for the printable ASCII characters 20h-7Eh.
constexpr std::uint8_t ASCII_SCAN[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,   // space to /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,                                       // 0 to 9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                                                         // : to @
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,                     // A to M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                     // N to Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                                               // [ to `
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,                     // a to m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                     // n to z
    0x1A, 0x2B, 0x1B, 0x29,                                                                           // { to ~
};

constexpr std::uint16_t keyWord(std::uint8_t scan, std::uint8_t character) {
    return static_cast<std::uint16_t>((scan << 8) | character);
}

std::uint16_t letterScan(std::uint32_t letter) { return ASCII_SCAN[(letter | 0x20) - 0x20]; }

}  // namespace

// A character the terminal sent, as a BIOS key; 0 for one with no key.
std::uint16_t characterKey(std::uint32_t ch) {
    switch (ch) {
    case 0x00: return keyWord(0x03, 0x00);   // Ctrl-2 (Ctrl-@)
    case key::BACKSPACE:
    case key::DEL: return keyWord(scan::BACKSPACE, key::BACKSPACE);   // Backspace: terminals send DEL or BS
    case key::TAB: return keyWord(scan::TAB, key::TAB);
    case key::ENTER: return keyWord(scan::ENTER, key::ENTER);
    case key::ESCAPE: return keyWord(scan::ESCAPE, key::ESCAPE);
    case 0x1C: return keyWord(0x2B, 0x1C);   // Ctrl-backslash
    case 0x1D: return keyWord(0x1B, 0x1D);   // Ctrl-]
    case 0x1E: return keyWord(0x07, 0x1E);   // Ctrl-6 (Ctrl-^)
    case 0x1F: return keyWord(0x0C, 0x1F);   // Ctrl-minus (Ctrl-_)
    default: break;
    }
    if (ch >= 0x01 && ch <= 0x1A) return keyWord(static_cast<std::uint8_t>(letterScan('a' + ch - 1)), static_cast<std::uint8_t>(ch));
    if (ch >= 0x20 && ch <= 0x7E) return keyWord(ASCII_SCAN[ch - 0x20], static_cast<std::uint8_t>(ch));
    // Beyond ASCII: the CP437 character with scan code 0, as the BIOS gives
    // for a character typed with Alt and the keypad.
    const int byte = unicodeToCp437(ch);
    return byte > 0 ? keyWord(0, static_cast<std::uint8_t>(byte)) : 0;
}

// Alt and a character (the terminal's Esc prefix), or 0 when Alt-that has no key.
std::uint16_t altKey(std::uint32_t ch) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return keyWord(static_cast<std::uint8_t>(letterScan(ch)), 0);
    if (ch >= '1' && ch <= '9') return keyWord(static_cast<std::uint8_t>(0x78 + ch - '1'), 0);
    if (ch == '0') return keyWord(0x81, 0);
    if (ch == '-') return keyWord(0x82, 0);
    if (ch == '=') return keyWord(0x83, 0);
    return 0;
}

namespace {

struct FunctionKey {
    int code;
    std::uint16_t key;
};
constexpr FunctionKey FUNCTION_KEYS[] = {
    {KEY_UP, keyWord(0x48, 0)},     {KEY_DOWN, keyWord(0x50, 0)},  {KEY_LEFT, keyWord(0x4B, 0)},   {KEY_RIGHT, keyWord(0x4D, 0)},
    {KEY_SLEFT, keyWord(0x4B, 0)},  {KEY_SRIGHT, keyWord(0x4D, 0)}, {KEY_SR, keyWord(0x48, 0)},     {KEY_SF, keyWord(0x50, 0)},
    {KEY_HOME, keyWord(0x47, 0)},   {KEY_END, keyWord(0x4F, 0)},   {KEY_PPAGE, keyWord(0x49, 0)},  {KEY_NPAGE, keyWord(0x51, 0)},
    {KEY_IC, keyWord(0x52, 0)},     {KEY_DC, keyWord(0x53, 0)},    {KEY_A1, keyWord(0x47, 0)},     {KEY_A3, keyWord(0x49, 0)},
    {KEY_B2, keyWord(0x4C, 0)},     {KEY_C1, keyWord(0x4F, 0)},    {KEY_C3, keyWord(0x51, 0)},     {KEY_BACKSPACE, keyWord(0x0E, 0x08)},
    {KEY_ENTER, keyWord(0x1C, 0x0D)}, {KEY_BTAB, keyWord(0x0F, 0)},
};

// Keys the terminal describes by extended names (modifiers on the cursor keys).
struct NamedKey {
    const char* name;
    std::uint16_t key;
};
constexpr NamedKey NAMED_KEYS[] = {
    {"kLFT5", keyWord(0x73, 0)}, {"kRIT5", keyWord(0x74, 0)}, {"kEND5", keyWord(0x75, 0)}, {"kNXT5", keyWord(0x76, 0)},
    {"kHOM5", keyWord(0x77, 0)}, {"kPRV5", keyWord(0x84, 0)}, {"kUP5", keyWord(0x8D, 0)},  {"kDN5", keyWord(0x91, 0)},
    {"kIC5", keyWord(0x92, 0)},  {"kDC5", keyWord(0x93, 0)},  {"kUP", keyWord(0x48, 0)},   {"kDN", keyWord(0x50, 0)},
    {"kUP3", keyWord(0x98, 0)},  {"kDN3", keyWord(0xA0, 0)},  {"kLFT3", keyWord(0x9B, 0)}, {"kRIT3", keyWord(0x9D, 0)},
};

// A key the terminal library decoded from a sequence, as a BIOS key; 0 for none.
std::uint16_t functionKey(int code) {
    for (const FunctionKey& k : FUNCTION_KEYS) {
        if (k.code == code) return k.key;
    }
    // F1-F10 plain, with Shift, Ctrl and Alt, as the terminal description
    // numbers them (F13-F22 Shift, F25-F34 Ctrl, F49-F58 Alt); F11, F12 as
    // the enhanced keyboard reports them.
    if (code >= KEY_F(1) && code <= KEY_F(63)) {
        const int n = code - KEY_F(0);
        const struct {
            int first;
            std::uint8_t scan;       // of F1 in this group
            std::uint8_t f11Scan;    // of F11 in this group
        } groups[] = {{1, scan::F1, scan::F11},
                      {13, scan::SHIFT_F1, scan::SHIFT_F11},
                      {25, scan::CTRL_F1, scan::CTRL_F11},
                      {49, scan::ALT_F1, scan::ALT_F11}};
        for (const auto& g : groups) {
            if (n >= g.first && n < g.first + 10) return keyWord(static_cast<std::uint8_t>(g.scan + n - g.first), 0);
            if (n == g.first + 10 || n == g.first + 11) return keyWord(static_cast<std::uint8_t>(g.f11Scan + n - g.first - 10), 0);
        }
        return 0;
    }
    if (const char* name = keyname(code)) {
        for (const NamedKey& k : NAMED_KEYS) {
            if (std::strcmp(k.name, name) == 0) return k.key;
        }
    }
    return 0;
}

void putBack(int status, wint_t ch) {
    if (status == KEY_CODE_YES) ungetch(static_cast<int>(ch));
    else unget_wch(static_cast<wchar_t>(ch));
}

// ---------------------------------------------------------------- the terminal

void restoreTerminalOnSignal(int signalNumber) {
    if (hostConsole.active && !hostConsole.released) endwin();
    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        if (FATAL_SIGNALS[i] == signalNumber && terminal.handlers[i]) {
            sigaction(signalNumber, &terminal.previous[i], nullptr);
            terminal.handlers[i] = false;
        }
    }
    // Delivered again once this handler returns, to whatever was there before.
    raise(signalNumber);
}

void installSignalHandlers() {
    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        if (terminal.handlers[i]) continue;
        struct sigaction previous {};
        sigaction(FATAL_SIGNALS[i], nullptr, &previous);
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;   // nohup and the like
        struct sigaction action {};
        action.sa_handler = restoreTerminalOnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(FATAL_SIGNALS[i], &action, &terminal.previous[i]);
        terminal.handlers[i] = true;
    }
}

void removeSignalHandlers() {
    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        if (!terminal.handlers[i]) continue;
        sigaction(FATAL_SIGNALS[i], &terminal.previous[i], nullptr);
        terminal.handlers[i] = false;
    }
}

bool utf8Locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// The terminal library writes wide characters in the locale's encoding. The
// program may run with no locale set (the C locale) on a UTF-8 terminal, so
// the C library's UTF-8 locale stands in when the environment names none.
void selectLocale() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::snprintf(terminal.savedLocale, sizeof terminal.savedLocale, "%s", current ? current : "C");
    terminal.localeChanged = true;
    if (std::setlocale(LC_CTYPE, "") != nullptr && utf8Locale()) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && utf8Locale()) return;
    std::setlocale(LC_CTYPE, "");
}

void restoreLocale() {
    if (!terminal.localeChanged) return;
    std::setlocale(LC_CTYPE, terminal.savedLocale);
    terminal.localeChanged = false;
}

void closeAtProcessExit() { closeHostConsole(); }

void releaseFiles() {
    if (terminal.in != nullptr) std::fclose(terminal.in);
    if (terminal.out != nullptr) std::fclose(terminal.out);
    terminal.in = terminal.out = nullptr;
    if (terminal.ownFd >= 0) close(terminal.ownFd);
    terminal.ownFd = -1;
}

bool activate(int inFd, int outFd, const char* terminalType) {
    const int in = fcntl(inFd, F_DUPFD_CLOEXEC, 3);
    const int out = fcntl(outFd, F_DUPFD_CLOEXEC, 3);
    terminal.in = in >= 0 ? fdopen(in, "r") : nullptr;
    terminal.out = out >= 0 ? fdopen(out, "w") : nullptr;
    if (terminal.in == nullptr || terminal.out == nullptr) {
        if (terminal.in == nullptr && in >= 0) close(in);
        if (terminal.out == nullptr && out >= 0) close(out);
        releaseFiles();
        return false;
    }
    selectLocale();
    // Ours before the terminal library's: it installs its own SIGINT and
    // SIGTERM handlers only where it finds the default action.
    installSignalHandlers();
    terminal.screen = newterm(terminalType, terminal.out, terminal.in);
    // A terminal that cannot place the cursor (dumb, a printing terminal)
    // cannot show a screen; it is left to the program's line output.
    const char* placeCursor = terminal.screen != nullptr ? tigetstr("cup") : nullptr;
    if (terminal.screen != nullptr && (placeCursor == nullptr || placeCursor == reinterpret_cast<char*>(-1))) {
        endwin();
        delscreen(terminal.screen);
        terminal.screen = nullptr;
    }
    if (terminal.screen == nullptr) {
        removeSignalHandlers();
        restoreLocale();
        releaseFiles();
        return false;
    }
    if (!terminal.atexitRegistered) {
        std::atexit(closeAtProcessExit);
        terminal.atexitRegistered = true;
    }
    raw();   // Ctrl-C, Ctrl-S, Ctrl-Z are keys on a PC keyboard
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    set_escdelay(ESCAPE_DELAY_MS);
    setUpColours();
    fillGlyphs();

    HostConsole& c = hostConsole;
    c.active = true;
    c.released = false;
    c.inFd = fileno(terminal.in);
    c.outFd = fileno(terminal.out);
    c.shownValid = false;
    c.shownCursor = c.shownShape = 0xFFFF;
    addIdleDescriptor(c.inFd, POLLIN);
    draw();
    return true;
}

bool takeTerminal() {
    HostConsole& c = hostConsole;
    bool ok;
    if (c.controllingTerminal) {
        terminal.ownFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        ok = terminal.ownFd >= 0 && activate(terminal.ownFd, terminal.ownFd, nullptr);
        if (!ok && terminal.ownFd >= 0) {
            close(terminal.ownFd);
            terminal.ownFd = -1;
        }
    } else {
        ok = activate(STDIN_FILENO, STDOUT_FILENO, nullptr);
    }
    if (!ok) {
        if (!terminal.warned) {
            const char* type = std::getenv("TERM");
            std::fprintf(stderr, "host console: cannot drive the terminal (TERM=%s); the local screen is not shown\n",
                         type ? type : "");
            terminal.warned = true;
        }
        c.mode = ConsoleMode::HEADLESS;
    }
    return ok;
}

// Has the program drawn on the local screen, or does it wait for a key?
bool programUsesScreen() {
    const HostConsole& c = hostConsole;
    if (keyboardBios.waits != c.bootWaits) return true;
    const TextScreen s = currentScreen();
    if (s.mode != c.bootMode) return true;
    if (!s.text) return false;
    const int bytes = s.rows * s.columns * 2;
    for (int i = 0; i < bytes; ++i) {
        if (cellByte(s, i) != c.bootScreen[i]) return true;
    }
    return false;
}

void takeBootSnapshot() {
    HostConsole& c = hostConsole;
    const TextScreen s = currentScreen();
    c.bootMode = s.mode;
    c.bootWaits = keyboardBios.waits;
    const int bytes = s.rows * s.columns * 2;
    // One copy where the screen does not wrap round its segment (every
    // adapter's own), cell by cell where it would. Read straight from the
    // image: hostAddress would note two 64 KiB blocks as written, for the
    // next boot to clear.
    if (s.memory.offset + bytes <= 0x10000) {
        std::memcpy(c.bootScreen.data(), memory.bytes.data() + s.memory.linear(), static_cast<std::size_t>(bytes));
        return;
    }
    for (int i = 0; i < bytes; ++i) c.bootScreen[i] = cellByte(s, i);
}

}  // namespace

namespace {

// The mode the settings give; whether stdio is a terminal is asked of the
// host only when they leave it open (a headless run boots with no ioctl).
template <typename StdioIsTerminal>
ConsoleMode modeFromSettings(const char* console, StdioIsTerminal stdioIsTerminal) {
    if (console != nullptr && *console != '\0') {
        if (strcasecmp(console, "none") == 0) return ConsoleMode::HEADLESS;
        if (strcasecmp(console, "terminal") == 0) return ConsoleMode::TERMINAL;
        // The local screen goes to the socket's watchers, not to a terminal.
        if (consoleSocketPath(console) != nullptr) return ConsoleMode::HEADLESS;
        std::fprintf(stderr, "DOS_CONSOLE: unknown value '%s', deciding by the terminal\n", console);
    }
    // A caller's line on stdio owns standard input and output.
    for (int com = 1; com <= 4; ++com) {
        char name[8];
        std::snprintf(name, sizeof name, "COM%d", com);
        if (isStdioLine(setting(name))) return ConsoleMode::HEADLESS;
    }
    return stdioIsTerminal() ? ConsoleMode::TERMINAL : ConsoleMode::HEADLESS;
}

}  // namespace

ConsoleMode consoleModeFromSettings(bool stdioIsTerminal) {
    return modeFromSettings(setting("CONSOLE"), [stdioIsTerminal] { return stdioIsTerminal; });
}

void startHostConsole() {
    HostConsole& c = hostConsole;
    const char* console = setting("CONSOLE");
    const bool forced = console != nullptr && strcasecmp(console, "terminal") == 0;
    const ConsoleMode mode =
        modeFromSettings(console, [] { return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0; });
    if (c.active && mode == ConsoleMode::HEADLESS) closeHostConsole();
    c.mode = mode;
    if (!c.active) c.controllingTerminal = forced;
    takeBootSnapshot();
    startConsoleSocket();
    if (mode == ConsoleMode::HEADLESS) return;
    c.shownValid = false;   // boot cleared the screen an active console shows
    addDevicePoll(pollHostConsole);
    watchIdle(true);
    registerExitAction(closeHostConsole);
}

bool openHostConsole(int inFd, int outFd, const char* terminalType) {
    if (hostConsole.active) closeHostConsole();
    if (!activate(inFd, outFd, terminalType)) return false;
    hostConsole.mode = ConsoleMode::TERMINAL;
    addDevicePoll(pollHostConsole);
    watchIdle(true);
    return true;
}

void refreshHostConsole() {
    HostConsole& c = hostConsole;
    if (!c.active || c.released) return;
    c.lastDraw = monotonicNanos();
    draw();
}

void readHostConsoleKeys() {
    HostConsole& c = hostConsole;
    if (!c.active || c.released) return;
    while (keyBufferRoom() > 0) {
        wint_t ch = 0;
        const int status = wget_wch(stdscr, &ch);
        if (status == ERR) break;
        std::uint16_t word = 0;
        bool altPrefix = false;
        if (status == KEY_CODE_YES) {
            if (ch == KEY_RESIZE) {
                c.shownValid = false;
                draw();
                continue;
            }
            word = functionKey(static_cast<int>(ch));
        } else if (ch == 0x1B) {
            // Esc and what came with it: a terminal sends Alt-x as Esc x.
            wint_t next = 0;
            const int nextStatus = wget_wch(stdscr, &next);
            word = nextStatus == OK ? altKey(next) : 0;
            altPrefix = word != 0;
            if (word == 0) {
                if (nextStatus != ERR) putBack(nextStatus, next);
                word = characterKey(0x1B);
            }
        } else {
            word = characterKey(ch);
        }
        if (word == 0) continue;
        setHeldModifiers(modifiersOfKey(word, altPrefix));
        pushKey(static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word));
        ++c.keysRead;
    }
    // With the buffer full the rest waits in the terminal; idle must not keep
    // waking for input nobody takes until the program makes room.
    if (keyBufferRoom() == 0) removeIdleDescriptor(c.inFd);
    else addIdleDescriptor(c.inFd, POLLIN);
}

void pollHostConsole() {
    HostConsole& c = hostConsole;
    if (c.mode != ConsoleMode::TERMINAL || c.released) return;
    const std::int64_t now = monotonicNanos();
    if (!c.active) {
        if (now - c.lastCheck < CHECK_INTERVAL) return;
        c.lastCheck = now;
        if (!programUsesScreen() || !takeTerminal()) return;
    }
    // After an idle the wake-up may have been a key: look at once. Between
    // idles (a program polling in a loop) at most every INPUT_INTERVAL.
    if (clock.idleCalls != c.idleCallsSeen || now - c.lastInput >= INPUT_INTERVAL) {
        c.idleCallsSeen = clock.idleCalls;
        c.lastInput = now;
        readHostConsoleKeys();
    }
    if (now - c.lastDraw >= DRAW_INTERVAL) {
        c.lastDraw = now;
        draw();
    }
}

void closeHostConsole() {
    HostConsole& c = hostConsole;
    removeDevicePoll(pollHostConsole);
    watchIdle(false);
    c.mode = ConsoleMode::HEADLESS;   // until the next boot decides again
    if (!c.active) return;
    if (!c.released) {
        draw();
        // Said again where it stays, for the terminal as it is now.
        char hidden[sizeof terminal.sizeNotice];
        describeHidden(currentScreen(), getmaxy(stdscr), getmaxx(stdscr), hidden, sizeof hidden);
        endwin();
        if (hidden[0] != '\0') std::fprintf(terminal.out, "%s\n", hidden);
    }
    removeIdleDescriptor(c.inFd);
    delscreen(terminal.screen);
    terminal.screen = nullptr;
    releaseFiles();
    removeSignalHandlers();
    restoreLocale();
    c.active = false;
    c.released = false;
    c.inFd = c.outFd = -1;
}

void releaseHostConsole() {
    HostConsole& c = hostConsole;
    if (!c.active || c.released) return;
    draw();
    endwin();
    removeIdleDescriptor(c.inFd);
    c.released = true;
}

void consoleNotice(const char* text) {
    HostConsole& c = hostConsole;
    if (c.mode != ConsoleMode::TERMINAL || c.released) return;
    // Taken now if the program has not drawn yet: a blank terminal says nothing.
    if (!c.active && !takeTerminal()) return;
    overlayNotice(text);
}

bool hostConsoleShows(int fd) {
    const HostConsole& c = hostConsole;
    if (!c.active || c.released || fd < 0 || !isatty(fd)) return false;
    struct stat mine {}, theirs {};
    if (fstat(fd, &mine) != 0 || fstat(c.outFd, &theirs) != 0) return false;
    return mine.st_rdev == theirs.st_rdev;
}

void reclaimHostConsole() {
    HostConsole& c = hostConsole;
    if (!c.active || !c.released) return;
    c.released = false;
    // The child drew on the terminal: forget what we think it shows.
    clearok(curscr, TRUE);
    c.shownValid = false;
    addIdleDescriptor(c.inFd, POLLIN);
    draw();
}

}  // namespace pc
