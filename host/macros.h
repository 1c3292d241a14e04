// Text macros: an upper-case name between two '@' in a host text, replaced
// by a value of the caller or the system or acting on the output, and the
// colour code @X followed by two upper-case hexadecimal digits.
//
// Matching is exact and case-sensitive (@first@ and @FIRSTNAME@ are plain
// text). A value is printed as it is and never searched for macros again, so
// a caller's name or a file name holding '@' shows as typed.
//
// Values: each value is built in its own buffer of MACRO_VALUE_SIZE bytes and
// printed whole, whatever is left of the screen line; nothing in the output
// is cut or overwritten to make room. Every source field is shorter than the
// buffer (opText, the longest, has 79 characters); a longer value would be
// cut at 80 characters.
//
// @OPTEXT@ with an empty opText prints nothing: the text around it joins, as
// around the macros that have no effect.
#pragma once

#include <cstddef>
#include <cstdint>

enum class MacroId : std::uint8_t {
    NONE = 0,
    AUTOMORE = 1,
    BEEP = 2,
    BOARDNAME = 3,
    BPS = 4,
    BYTELIMIT = 5,
    BYTERATIO = 6,
    BYTESLEFT = 7,
    CITY = 8,
    CLREOL = 9,
    CLS = 10,
    CONFNAME = 11,
    CONFNUM = 12,
    CURMSGNUM = 13,
    DATAPHONE = 14,
    DAYBYTES = 15,
    DLBYTES = 16,
    DLFILES = 17,
    EVENT = 18,
    EXPDATE = 19,
    EXPDAYS = 20,
    FILERATIO = 21,
    FIRSTU = 22,
    FIRST = 23,
    FREESPACE = 24,
    HOMEPHONE = 25,
    HIGHMSGNUM = 26,
    INCONF = 27,
    KBLEFT = 28,
    KBLIMIT = 29,
    LASTCALLERNODE = 30,
    LASTCALLERSYSTEM = 31,
    LASTDATEON = 32,
    LASTTIMEON = 33,
    LMR = 34,
    LOWMSGNUM = 35,
    MINLEFT = 36,
    MORE = 37,
    MSGLEFT = 38,
    MSGREAD = 39,
    NODE = 40,
    NUMBLT = 41,
    NUMCALLS = 42,
    NUMDIR = 43,
    NUMTIMESON = 44,
    OFFHOURS = 45,
    OPTEXT = 46,
    PAUSE = 47,
    POFF = 48,
    PON = 49,
    PROLTR = 50,
    PRODESC = 51,
    QOFF = 52,
    QON = 53,
    SECURITY = 54,
    SYSDATE = 55,
    SYSOPIN = 56,
    SYSOPOUT = 57,
    SYSTIME = 58,
    TIMELIMIT = 59,
    TIMELEFT = 60,
    TIMEUSED = 61,
    TOTALTIME = 62,
    UPBYTES = 63,
    UPFILES = 64,
    USER = 65,
    WAIT = 66,
    WHO = 67,
    COLOR = 68,   // @X and two hexadecimal digits; not in the name table
};
inline constexpr int MACRO_COUNT = 68;
inline constexpr std::size_t MACRO_VALUE_SIZE = 81;   // 80 characters and a NUL
inline constexpr std::uint8_t COLOR_SAVE = 0x00;      // @X00
inline constexpr std::uint8_t COLOR_RESTORE = 0xFF;   // @XFF

struct MacroState {
    std::uint8_t savedColor = 0x07;   // @X00 keeps the local attribute here, @XFF sets it again
};
extern MacroState macroState;

struct MacroMatch {
    MacroId id = MacroId::NONE;
    std::size_t end = 0;        // offset just after the macro
    std::size_t at = 0;         // offset of the macro's '@'
    std::uint8_t attribute = 0; // the colour code's attribute
};

// The next macro at or after `from` in the text, without changing it.
MacroMatch scanMacro(const char* text, std::size_t from);
// The next macro in the text; a NUL is stored at its '@' so that the part
// before it can be printed. The caller puts the '@' back.
MacroMatch findMacro(char* text);
// The name of a macro id (without the '@'), "" for the colour code or an
// unknown id.
const char* macroName(MacroId id);
// Prints the text with its macros carried out. The text is not changed.
void printWithMacros(const char* text);
// The text with its macros in `attribute` on a line of its own (a new line
// first when the cursor is not at a line's start), the colour restored after.
void printColoredLine(const char* text, std::uint8_t attribute);
// The same followed by `ending` (a line's CR LF), sent with the text's last
// piece.
void printWithMacrosThen(const char* text, const char* ending);
