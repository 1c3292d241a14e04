// Text macros. The names are looked up by their first letter; the value of
// a macro is printed as it is.
#include "host/macros.h"

#include <cstring>
#include <optional>

#include "comm/session_clock.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "util/date_time.h"
#include "util/program_state.h"
#include "util/text_edit.h"

PROGRAM_STATE(MacroState, macroState);

namespace {

struct MacroName {
    const char* name;
    MacroId id;
};

// In the order of their ids, so grouped by first letter.
constexpr MacroName MACRO_NAMES[] = {
    {"AUTOMORE", MacroId::AUTOMORE}, {"BEEP", MacroId::BEEP}, {"BOARDNAME", MacroId::BOARDNAME},
    {"BPS", MacroId::BPS}, {"BYTELIMIT", MacroId::BYTELIMIT}, {"BYTERATIO", MacroId::BYTERATIO},
    {"BYTESLEFT", MacroId::BYTESLEFT}, {"CITY", MacroId::CITY}, {"CLREOL", MacroId::CLREOL},
    {"CLS", MacroId::CLS}, {"CONFNAME", MacroId::CONFNAME}, {"CONFNUM", MacroId::CONFNUM},
    {"CURMSGNUM", MacroId::CURMSGNUM}, {"DATAPHONE", MacroId::DATAPHONE}, {"DAYBYTES", MacroId::DAYBYTES},
    {"DLBYTES", MacroId::DLBYTES}, {"DLFILES", MacroId::DLFILES}, {"EVENT", MacroId::EVENT},
    {"EXPDATE", MacroId::EXPDATE}, {"EXPDAYS", MacroId::EXPDAYS}, {"FILERATIO", MacroId::FILERATIO},
    {"FIRSTU", MacroId::FIRSTU}, {"FIRST", MacroId::FIRST}, {"FREESPACE", MacroId::FREESPACE},
    {"HOMEPHONE", MacroId::HOMEPHONE}, {"HIGHMSGNUM", MacroId::HIGHMSGNUM}, {"INCONF", MacroId::INCONF},
    {"KBLEFT", MacroId::KBLEFT}, {"KBLIMIT", MacroId::KBLIMIT}, {"LASTCALLERNODE", MacroId::LASTCALLERNODE},
    {"LASTCALLERSYSTEM", MacroId::LASTCALLERSYSTEM}, {"LASTDATEON", MacroId::LASTDATEON}, {"LASTTIMEON", MacroId::LASTTIMEON},
    {"LMR", MacroId::LMR}, {"LOWMSGNUM", MacroId::LOWMSGNUM}, {"MINLEFT", MacroId::MINLEFT},
    {"MORE", MacroId::MORE}, {"MSGLEFT", MacroId::MSGLEFT}, {"MSGREAD", MacroId::MSGREAD},
    {"NODE", MacroId::NODE}, {"NUMBLT", MacroId::NUMBLT}, {"NUMCALLS", MacroId::NUMCALLS},
    {"NUMDIR", MacroId::NUMDIR}, {"NUMTIMESON", MacroId::NUMTIMESON}, {"OFFHOURS", MacroId::OFFHOURS},
    {"OPTEXT", MacroId::OPTEXT}, {"PAUSE", MacroId::PAUSE}, {"POFF", MacroId::POFF},
    {"PON", MacroId::PON}, {"PROLTR", MacroId::PROLTR}, {"PRODESC", MacroId::PRODESC},
    {"QOFF", MacroId::QOFF}, {"QON", MacroId::QON}, {"SECURITY", MacroId::SECURITY},
    {"SYSDATE", MacroId::SYSDATE}, {"SYSOPIN", MacroId::SYSOPIN}, {"SYSOPOUT", MacroId::SYSOPOUT},
    {"SYSTIME", MacroId::SYSTIME}, {"TIMELIMIT", MacroId::TIMELIMIT}, {"TIMELEFT", MacroId::TIMELEFT},
    {"TIMEUSED", MacroId::TIMEUSED}, {"TOTALTIME", MacroId::TOTALTIME}, {"UPBYTES", MacroId::UPBYTES},
    {"UPFILES", MacroId::UPFILES}, {"USER", MacroId::USER}, {"WAIT", MacroId::WAIT},
    {"WHO", MacroId::WHO},
};
inline constexpr int NAME_COUNT = static_cast<int>(sizeof MACRO_NAMES / sizeof MACRO_NAMES[0]);
static_assert(NAME_COUNT == MACRO_COUNT - 1);
constexpr bool namesInIdOrder() {
    for (int i = 0; i < NAME_COUNT; ++i) {
        if (static_cast<int>(MACRO_NAMES[i].id) != i + 1) return false;
    }
    return true;
}
static_assert(namesInIdOrder(), "macroName indexes the table by id");

// Index of the first name of each letter A-W, and one past the last.
struct LetterRange {
    std::uint8_t first = 0, last = 0;
};
constexpr auto makeLetterRanges() {
    struct Ranges {
        LetterRange of[26];
    } ranges{};
    for (int i = 0; i < NAME_COUNT; ++i) {
        LetterRange& r = ranges.of[MACRO_NAMES[i].name[0] - 'A'];
        if (r.first == r.last) r.first = static_cast<std::uint8_t>(i);
        r.last = static_cast<std::uint8_t>(i + 1);
    }
    return ranges;
}
constexpr auto LETTER_RANGES = makeLetterRanges();

inline constexpr std::size_t PIECE_SIZE = 1024;
inline constexpr std::uint16_t MINUTES_PER_DAY = 1440;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name starting at `c` that is followed by its closing '@'; 0 for none.
MacroId matchName(const char* c) {
    const LetterRange& range = LETTER_RANGES.of[*c - 'A'];
    for (int i = range.first; i < range.last; ++i) {
        const std::size_t length = std::strlen(MACRO_NAMES[i].name);
        if (std::strncmp(c, MACRO_NAMES[i].name, length) == 0 && c[length] == '@') return MACRO_NAMES[i].id;
    }
    return MacroId::NONE;
}

// What a text prints, gathered until something acts on the output: the
// text around the macros and their values go out as one printText. Before
// a macro that acts (colour, clear, bell, prompts, paging) the gathered text
// goes out first, so both terminals see everything in the order written;
// the caller's side of a line, colours included, is one send to the modem
// (printWithMacrosThen's RemoteHold).
class Gathered {
public:
    void append(const char* text, std::size_t length) {
        while (length > 0) {
            if (used_ == PIECE_SIZE) flush();
            std::size_t n = PIECE_SIZE - used_;
            if (n > length) n = length;
            std::memcpy(buffer_ + used_, text, n);
            used_ += n;
            text += n;
            length -= n;
        }
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    void flush() {
        if (used_ == 0) return;
        buffer_[used_] = '\0';
        used_ = 0;
        printText(buffer_);
    }

private:
    char buffer_[PIECE_SIZE + 1];
    std::size_t used_ = 0;
};

void appendNumber(Gathered& out, std::int32_t value) {
    char text[LONG_TEXT_SIZE];
    out.append(longToText(text, value, sizeof text));
}

void appendGrouped(Gathered& out, std::int32_t value) {
    char text[THOUSANDS_TEXT_SIZE];
    out.append(formatThousands(text, value, sizeof text));
}

void appendValue(Gathered& out, const char* value) { out.append(value, strnlen(value, MACRO_VALUE_SIZE - 1)); }

std::int32_t minutesUsed() {
    std::int32_t now = minuteOfDay();
    if (now < sessionClock.logonMinute) now += MINUTES_PER_DAY;
    return now - sessionClock.logonMinute;
}

// Macros whose whole effect is text: they join the gathered output.
bool producesText(MacroId id) {
    switch (id) {
        case MacroId::AUTOMORE:
        case MacroId::BEEP:
        case MacroId::CLREOL:
        case MacroId::CLS:
        case MacroId::MORE:
        case MacroId::PAUSE:
        case MacroId::POFF:
        case MacroId::PON:
        case MacroId::QOFF:
        case MacroId::QON:
        case MacroId::WAIT:
        case MacroId::COLOR:
            return false;
        default:
            return true;
    }
}

void carryOut(const MacroMatch& m, Gathered& out) {
    const UsersSysRecord& user = usersSys.record;
    char text[MACRO_VALUE_SIZE];
    switch (m.id) {
        case MacroId::AUTOMORE: doorState.autoMore = 1; break;
        case MacroId::BEEP: ringBell(); break;
        case MacroId::BOARDNAME: appendValue(out, qvxConfig.boardName); break;
        case MacroId::BPS: appendNumber(out, qvxSys.effectiveBps); break;
        case MacroId::CITY: appendValue(out, user.city); break;
        case MacroId::CLREOL: eraseToEol(); break;
        case MacroId::CLS: clearDisplay(); break;
        case MacroId::DATAPHONE: appendValue(out, user.dataPhone); break;
        case MacroId::DAYBYTES: appendGrouped(out, user.dailyBytes); break;
        case MacroId::DLBYTES: appendGrouped(out, user.downloadBytes); break;
        case MacroId::DLFILES: appendGrouped(out, user.downloads); break;
        case MacroId::EVENT: appendValue(out, qvxConfig.eventTime); break;
        case MacroId::EXPDATE: appendValue(out, dateText(user.expirationDate)); break;
        case MacroId::EXPDAYS:
            if (user.expirationDate != 0 && user.expirationDate >= qvxSys.logonDay) {
                appendGrouped(out, user.expirationDate - qvxSys.logonDay);
            }
            break;
        case MacroId::FIRSTU:
            copyBounded(text, doorUser.firstName, sizeof text);
            for (char* p = text; *p != '\0'; ++p) {
                if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
            }
            out.append(text);
            break;
        case MacroId::FIRST: appendValue(out, doorUser.firstName); break;
        case MacroId::HOMEPHONE: appendValue(out, user.homePhone); break;
        case MacroId::LASTDATEON: appendValue(out, dateText(user.lastDateOn)); break;
        case MacroId::LASTTIMEON: appendValue(out, user.lastTimeOn); break;
        case MacroId::MORE: morePrompt(MORE_ASK); break;
        case MacroId::MSGLEFT: appendGrouped(out, user.messagesLeft); break;
        case MacroId::MSGREAD: appendGrouped(out, user.messagesRead); break;
        case MacroId::NODE:
            if (qvxConfig.useNodeNumber != 0) appendNumber(out, qvxConfig.nodeNumber);
            break;
        case MacroId::NUMTIMESON: appendGrouped(out, user.timesOn); break;
        case MacroId::OPTEXT: appendValue(out, qvxTextState.opText); break;
        case MacroId::PAUSE:
            doorState.autoMore = 1;
            morePrompt(MORE_ASK);
            doorState.autoMore = 0;
            break;
        case MacroId::POFF: setPaging(PAGING_OFF); break;
        case MacroId::PON: setPaging(PAGING_FORCE_ON); break;
        case MacroId::QOFF: doorState.allowAbort = 0; break;
        case MacroId::QON: doorState.allowAbort = 1; break;
        case MacroId::SECURITY: appendNumber(out, doorUser.securityLevel); break;
        case MacroId::SYSDATE: out.append(currentDateText(text, sizeof text)); break;
        case MacroId::SYSOPIN: appendValue(out, qvxConfig.sysopStartTime); break;
        case MacroId::SYSOPOUT: appendValue(out, qvxConfig.sysopEndTime); break;
        case MacroId::SYSTIME: out.append(currentTimeText(text, sizeof text)); break;
        case MacroId::TIMELEFT: appendNumber(out, minutesLeft()); break;
        case MacroId::TIMEUSED: appendNumber(out, minutesUsed()); break;
        case MacroId::TOTALTIME: appendNumber(out, minutesUsed() + user.elapsedMinutes); break;
        case MacroId::UPBYTES: appendGrouped(out, user.uploadBytes); break;
        case MacroId::UPFILES: appendGrouped(out, user.uploads); break;
        case MacroId::USER: appendValue(out, doorUser.userName); break;
        case MacroId::WAIT: morePrompt(MORE_WAIT_ENTER); break;
        case MacroId::COLOR:
            if (m.attribute == COLOR_SAVE) {
                macroState.savedColor = getAttribute();
            } else if (m.attribute == COLOR_RESTORE) {
                setColor(macroState.savedColor);
            } else {
                setColor(m.attribute);
            }
            break;
        default:
            break;   // recognised, and removed without effect (conference, byte and message counters the door has no data for)
    }
}

}  // namespace

MacroMatch scanMacro(const char* text, std::size_t from) {
    MacroMatch match;
    std::size_t i = from;
    for (;;) {
        const char* at = std::strchr(text + i, '@');
        if (at == nullptr || at[1] == '\0') return match;
        const char c = at[1];
        const std::size_t atOffset = static_cast<std::size_t>(at - text);
        if (c < 'A' || c > 'X') {
            i = atOffset + 2;
            continue;
        }
        if (c == 'X') {
            const int high = hexDigit(at[2]);
            const int low = high < 0 ? -1 : hexDigit(at[3]);
            if (low >= 0) {
                match.id = MacroId::COLOR;
                match.at = atOffset;
                match.end = atOffset + 4;
                match.attribute = static_cast<std::uint8_t>(high * 16 + low);
                return match;
            }
            i = atOffset + 1;
            continue;
        }
        const MacroId id = matchName(at + 1);
        if (id != MacroId::NONE) {
            match.id = id;
            match.at = atOffset;
            match.end = atOffset + 2 + std::strlen(macroName(id));
            return match;
        }
        i = atOffset + 1;
    }
}

MacroMatch findMacro(char* text) {
    const MacroMatch match = scanMacro(text, 0);
    if (match.id != MacroId::NONE) text[match.at] = '\0';
    return match;
}

const char* macroName(MacroId id) {
    const int n = static_cast<int>(id);
    if (n < 1 || n >= static_cast<int>(MacroId::COLOR)) return "";
    return MACRO_NAMES[n - 1].name;
}

void printWithMacros(const char* text) { printWithMacrosThen(text, ""); }

void printWithMacrosThen(const char* text, const char* ending) {
    // The text and its colour changes reach the modem as one send. Any other
    // macro that acts (a prompt, a pause, a clear) runs with nothing held.
    std::optional<RemoteHold> hold(std::in_place);
    Gathered out;
    std::size_t position = 0;
    for (;;) {
        const MacroMatch match = scanMacro(text, position);
        if (match.id == MacroId::NONE) {
            out.append(text + position);
            out.append(ending);
            out.flush();
            return;
        }
        out.append(text + position, match.at - position);
        position = match.end;
        if (!producesText(match.id)) out.flush();
        if (producesText(match.id) || match.id == MacroId::COLOR) {
            carryOut(match, out);
            continue;
        }
        hold.reset();
        carryOut(match, out);
        hold.emplace();
    }
}

void printColoredLine(const char* text, std::uint8_t attribute) {
    const std::uint8_t saved = getAttribute();
    setColor(attribute);
    newlineIfNeeded();
    printWithMacros(text);
    printNewline();
    setColor(saved);
}
