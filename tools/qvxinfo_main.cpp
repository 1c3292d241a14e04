// qvxinfo: shows what a door built on the library sees in the host's files.
// Usage: qvxinfo [--json] [--kind KIND] FILE...
//
// Each file is recognised by its name (QUORVEX.DAT, QUORVEX.SYS, USERS.SYS,
// QVXTEXT*, a caller log) or by its content, or as --kind says; every field
// the library reads is printed with its value and meaning, and what the
// library would refuse is said with its reason. The files are read through
// the library's own readers, in the order given, as door start-up reads
// them: a QUORVEX.DAT named first supplies the port, printer and conference
// count that QUORVEX.SYS is read with, and a QUORVEX.SYS the caller's record
// number that USERS.SYS's name rule needs. Nothing is written.
//
// Exit status: 0 when the library takes every file, 1 when it would refuse
// one, 2 for a usage error or a file that cannot be read at all.
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "comm/session_clock.h"
#include "door/program_state.h"
#include "host/caller_log.h"
#include "host/le_fields.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/cp437.h"
#include "terminal/output.h"
#include "util/date_time.h"
#include "util/memory_pool.h"

namespace {

enum class Kind { UNKNOWN, CONFIG, EXCHANGE, USERS, PROMPTS, CALLER_LOG };

struct KindName {
    Kind kind;
    const char* option;   // --kind value
    const char* title;
};
constexpr KindName KIND_NAMES[] = {
    {Kind::CONFIG, "dat", "QUORVEX.DAT configuration"},
    {Kind::EXCHANGE, "sys", "QUORVEX.SYS exchange file"},
    {Kind::USERS, "users", "USERS.SYS door user file"},
    {Kind::PROMPTS, "text", "QVXTEXT prompt records"},
    {Kind::CALLER_LOG, "log", "caller log"},
};

const char* titleOf(Kind kind) {
    for (const KindName& k : KIND_NAMES) {
        if (k.kind == kind) return k.title;
    }
    return "unrecognised file";
}

// One printed field: a name, its value as the file holds it or as the door
// takes it, and what it means.
struct Field {
    std::string name;
    std::string value;
    bool number = false;
    std::string meaning;
};

struct Report {
    std::string path;
    Kind kind = Kind::UNKNOWN;
    std::vector<Field> fields;
    std::vector<std::string> refusals;   // what the library would not take, and why
    std::vector<std::string> notes;      // what the door will do that a sysop may not expect
};

void addText(Report& r, std::string name, std::string value, std::string meaning = {}) {
    r.fields.push_back({std::move(name), std::move(value), false, std::move(meaning)});
}
void addNumber(Report& r, std::string name, long long value, std::string meaning = {}) {
    r.fields.push_back({std::move(name), std::to_string(value), true, std::move(meaning)});
}

// A host text (CP437) as UTF-8, control characters shown as \xNN.
std::string shown(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char utf8[4];
            out.append(utf8, pc::cp437ToUtf8(c, utf8));
        }
    }
    return out;
}
std::string shownField(const std::uint8_t* bytes, std::size_t width) {
    return shown(std::string(reinterpret_cast<const char*>(bytes), width));
}

bool readWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string baseNameUpper(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// ---- recognising a file -------------------------------------------------

bool looksLikePrompts(const std::string& b) {
    return b.size() >= QVX_TEXT_RECORD_SIZE && b.size() % QVX_TEXT_RECORD_SIZE == 0 &&
           std::isdigit(static_cast<unsigned char>(b[0])) &&
           b.substr(1, QVX_TEXT_RECORD_SIZE - 1).find("14.5") != std::string::npos;
}

bool looksLikeCallerLog(const std::string& b) {
    if (b.size() < static_cast<std::size_t>(CALLER_LOG_LINE)) return false;
    for (std::size_t at = CALLER_LOG_LINE; at <= b.size(); at += CALLER_LOG_LINE) {
        if (b[at - 2] != '\r' || b[at - 1] != '\n') return false;
    }
    return true;
}

Kind recognise(const std::string& path, const std::string& bytes) {
    const std::string name = baseNameUpper(path);
    if (name == "QUORVEX.DAT") return Kind::CONFIG;
    if (name == "QUORVEX.SYS") return Kind::EXCHANGE;
    if (name == "USERS.SYS") return Kind::USERS;
    if (name.rfind("QVXTEXT", 0) == 0) return Kind::PROMPTS;
    if (qvxConfig.callerLogPath[0] != '\0' && name.rfind(baseNameUpper(qvxConfig.callerLogPath), 0) == 0) {
        return Kind::CALLER_LOG;
    }
    if (looksLikePrompts(bytes)) return Kind::PROMPTS;
    if (looksLikeCallerLog(bytes)) return Kind::CALLER_LOG;
    if (bytes.size() == QVX_SYS_SHORT_RECORD_SIZE || bytes.size() == QVX_SYS_RECORD_SIZE) return Kind::EXCHANGE;
    if (bytes.size() >= USERS_SYS_HEADER_SIZE + USERS_SYS_RECORD_SIZE &&
        readLe16(reinterpret_cast<const std::uint8_t*>(bytes.data())) >= 1000 &&
        readLe16(reinterpret_cast<const std::uint8_t*>(bytes.data())) < 10000) {
        return Kind::USERS;
    }
    const std::size_t lineEnd = bytes.find('\n');
    if (bytes.substr(0, lineEnd).find("14.5") != std::string::npos) return Kind::CONFIG;
    return Kind::UNKNOWN;
}

// ---- QUORVEX.DAT ----------------------------------------------------------

std::string configValue(const ConfigLineInfo& info, QvxConfig& config, bool& number) {
    void* field = info.field(config);
    number = true;
    switch (info.kind) {
        case ConfigKind::TEXT:
            number = false;
            return shown(static_cast<const char*>(field));
        case ConfigKind::INT16:
            return std::to_string(*static_cast<std::int16_t*>(field));
        case ConfigKind::INT8:
        case ConfigKind::BOOL:
            return std::to_string(*static_cast<std::uint8_t*>(field));
        case ConfigKind::LONG:
            return std::to_string(*static_cast<std::int32_t*>(field));
        case ConfigKind::HEX16:
            return std::to_string(*static_cast<std::uint16_t*>(field));
        case ConfigKind::LETTER:
            number = false;
            return std::string(1, *static_cast<char*>(field));
    }
    return {};
}

// A QUORVEX.DAT was read before: the later files are judged with its paths.
bool configDescribed = false;

void describeConfig(Report& r) {
    configDescribed = true;
    QvxConfig config;
    const ConfigLoad result = readQvxConfigFile(r.path.c_str(), config);
    if (result == ConfigLoad::OPEN_FAILED) {
        r.refusals.push_back(std::string(CONFIG_OPEN_FAILED_MESSAGE) + ": the file cannot be opened");
        return;
    }
    for (const ConfigLineInfo& info : QVX_CONFIG_LINE_INFO) {
        bool number = false;
        const std::string value = configValue(info, config, number);
        std::string meaning = info.meaning[0] != '\0' ? info.meaning : "held for doors; the library does not use it";
        if (info.kind == ConfigKind::TEXT) meaning += "; at most " + std::to_string(info.capacity - 1) + " characters";
        r.fields.push_back({"line " + std::to_string(info.line) + " " + info.name, value, number, meaning});
        if (result == ConfigLoad::WRONG_VERSION) break;   // nothing after line 1 is read
    }
    if (result == ConfigLoad::WRONG_VERSION) {
        r.refusals.push_back(std::string(CONFIG_WRONG_VERSION_MESSAGE) + ": line 1 does not contain 14.5");
        return;
    }
    if (result == ConfigLoad::BARE_LINE_FEEDS) {
        r.refusals.push_back(std::string(CONFIG_BARE_LINE_FEEDS_MESSAGE) +
                             ": the lines run into each other, so the door stops at start-up (status 99)");
    }
    addNumber(r, "conferenceCount", config.conferenceCount, "highest conference + 1");
    addNumber(r, "confBitmapBytes", config.confBitmapBytes, "bytes of one conference bitmap, at least 5");
    addNumber(r, "inputColor", config.inputColor, "PC attribute of input fields, from lines 110 and 111");
    addNumber(r, "comPortNumber", config.comPortNumber, "0: no port, every caller is local");
    addNumber(r, "linesRead", config.linesRead, "lines the file holds");
    if (config.linesRead < QVX_CONFIG_LINES) {
        r.notes.push_back("the file ends after line " + std::to_string(config.linesRead) +
                          ": later lines read as empty texts and zeros (line 198 as 8)");
    }
    if (config.inputColorCode < 30 || config.inputColorCode > 37) {
        r.notes.push_back("line 110 is not an ANSI colour 30-37: input fields get attribute 7");
    }
    // The later files are read with this configuration, as the door reads them.
    std::memcpy(config.qvxDatPath, qvxConfig.qvxDatPath, sizeof config.qvxDatPath);
    std::memcpy(config.hostDirPrefix, qvxConfig.hostDirPrefix, sizeof config.hostDirPrefix);
    qvxConfig = config;
}

// ---- QUORVEX.SYS ----------------------------------------------------------

std::string switchText(const std::uint8_t* field) { return switchOn(field) ? "on" : "off"; }

void describeExchange(Report& r, const std::string& bytes) {
    using namespace qvx_sys;
    const std::size_t size = bytes.size();
    if (size < static_cast<std::size_t>(QVX_SYS_SHORT_RECORD_SIZE) ||
        (size > static_cast<std::size_t>(QVX_SYS_SHORT_RECORD_SIZE) && size < static_cast<std::size_t>(QVX_SYS_RECORD_SIZE))) {
        addNumber(r, "size", static_cast<long long>(size), "bytes");
        r.refusals.push_back("wrong size: " + std::to_string(size) +
                             " bytes; the record is 144 bytes (128 from older hosts), so the door runs with no caller");
        return;
    }
    std::uint8_t rec[QVX_SYS_RECORD_SIZE] = {};
    std::memcpy(rec, bytes.data(), size < sizeof rec ? size : sizeof rec);
    const bool full = size >= static_cast<std::size_t>(QVX_SYS_RECORD_SIZE);
    readQvxSysRecord(r.path.c_str());
    addNumber(r, "size", static_cast<long long>(size), full ? "144-byte record" : "128-byte record of an older host");
    addText(r, "0 display switch", shownField(rec + DISPLAY, 2), switchText(rec + DISPLAY) + ": the local screen shows the session");
    addText(r, "2 printer switch", shownField(rec + PRINTER, 2),
            qvxConfig.printerPort != 0 ? switchText(rec + PRINTER) + ": the session is copied to LPT" + std::to_string(qvxConfig.printerPort)
                                       : "not read: QUORVEX.DAT line 119 names no printer");
    addText(r, "6 page-bell switch", shownField(rec + PAGE_BELL, 2), switchText(rec + PAGE_BELL));
    addText(r, "8 sysop letter", shownField(rec + SYSOP_LETTER, 1), std::string("taken as '") + qvxSys.sysopFlag + "'");
    if (doorState.commMode == CommMode::None) {
        addText(r, "11 graphics letter", shownField(rec + GRAPHICS, 1));
        addText(r, "25 first name", shownField(rec + FIRST_NAME, FIRST_NAME_WIDTH));
        r.notes.push_back("no caller: byte 11 or byte 25 is a blank or NUL; only the switches are taken");
        addText(r, "commMode", "0", "no caller online");
        return;
    }
    addText(r, "9 error-correction switch", shownField(rec + ERROR_CORRECTED, 2), switchText(rec + ERROR_CORRECTED));
    addText(r, "11 graphics letter", shownField(rec + GRAPHICS, 1),
            std::string("graphics ") + (doorState.graphicsMode ? "on" : "off") + ", " + std::to_string(qvxSys.dataBits) + " data bits");
    addText(r, "13 port speed", shownField(rec + OPEN_BPS, BPS_WIDTH), std::to_string(qvxSys.openBps) + " bps");
    addText(r, "18 connect speed", shownField(rec + CONNECT_BPS, BPS_WIDTH), std::to_string(qvxSys.connectBps) + " bps");
    addNumber(r, "23 user record", qvxSys.userRecordNumber, qvxSys.userRecordNumber == 1 ? "the sysop" : "the caller's USERS record");
    addText(r, "25 first name", shownField(rec + FIRST_NAME, FIRST_NAME_WIDTH));
    addText(r, "56 logon time", shownField(rec + LOGON_TIME, LOGON_TIME_WIDTH),
            std::string(qvxSys.logonTimeText) + " on " + qvxSys.logonDateText + ", minute " + std::to_string(sessionClock.logonMinute));
    addNumber(r, "76 credited minutes", sessionClock.creditedMinutes);
    addNumber(r, "78 minutes to add", static_cast<std::int16_t>(readLe16(rec + ADDED_MINUTES)), "added to the time limit");
    addNumber(r, "109 minutes left", static_cast<std::int16_t>(readLe16(rec + MINUTES_LEFT)),
              "the session's limit: " + std::to_string(minutesLeft()) + " minutes with the added ones");
    addText(r, "80 language", shownField(rec + LANGUAGE, LANGUAGE_WIDTH),
            qvxSys.languageExt[0] != '\0' ? std::string("QVXTEXT") + shown(qvxSys.languageExt) : "the default QVXTEXT");
    // The door opens the language's prompt file at start-up and stops when
    // it cannot take it; the file is looked for where QUORVEX.DAT says.
    if (qvxSys.languageExt[0] != '\0') {
        if (configDescribed) {
            char prompts[QVX_PATH_SIZE];
            if (const char* why = qvxTextRefusal(qvxSys.languageExt, prompts, sizeof prompts); why != nullptr) {
                r.refusals.push_back("\"" + shown(prompts) + why + "\": the caller's language names a prompt file the door " +
                                     "cannot take, so it stops at start-up (status 99)");
            }
        } else {
            r.notes.push_back("the door opens QVXTEXT" + shown(qvxSys.languageExt) +
                              " in QUORVEX.DAT's prompt folder and stops (status 99) without it: name QUORVEX.DAT first to check it");
        }
    }
    addNumber(r, "111 node", rec[NODE], rec[NODE] == NODE_BEHIND_RECORD ? "the node is the word behind the record" : "");
    addNumber(r, "nodeNumber", qvxConfig.nodeNumber, "the node the door runs as");
    addNumber(r, full ? "142 conference" : "65 conference", qvxSys.currentConference);
    if (full) {
        addNumber(r, "128 ANSI byte", rec[ANSI_BYTE], std::string("ANSI control ") + (doorState.ansiControl ? "on" : "off"));
        addNumber(r, "140 event byte", rec[EVENT_BYTE], qvxSys.eventFlag ? "the host's event is due" : "no event due");
    }
    addText(r, "commMode", doorState.commMode == CommMode::Local ? "1" : "2",
            doorState.commMode == CommMode::Local ? "a local caller (connect text begins with L, or no comm port)" : "a remote caller on the modem");
    addNumber(r, "effectiveBps", qvxSys.effectiveBps, "the speed shown to the caller (@BPS@)");
    if (rec[NODE] == NODE_BEHIND_RECORD && size < static_cast<std::size_t>(QVX_SYS_RECORD_SIZE) + 2 * (qvxConfig.confBitmapBytes - 5) + 2) {
        r.notes.push_back("byte 111 sends the reader behind the record, but the file ends before the node word: the configured node stays");
    }
}

// ---- USERS.SYS ------------------------------------------------------------

// What a door that asks for one section would be told.
const char* refusalFor(const char* path, std::uint16_t flags) {
    poolFreeAll();
    poolFarFreeAll();
    const int result = readUsersSysFrom(path, flags);
    return result == 0 ? nullptr : usersSys.failure;
}

void describeUsers(Report& r, const std::string& bytes) {
    const struct {
        std::uint16_t flags;
        const char* asked;
    } ASKS[] = {
        {0, "the header and the user record"},
        {LOAD_LMRS, "the last-message-read numbers (0x10)"},
        {LOAD_CONF_FLAGS, "the conference bitmaps (0x20)"},
        {LOAD_TPA, "the TPA blocks (0x40)"},
    };
    std::uint16_t loadable = 0;
    for (const auto& ask : ASKS) {
        if (const char* why = refusalFor(r.path.c_str(), ask.flags)) {
            const std::string line = std::string("a door that loads ") + ask.asked + " is refused: \"" + why + "\"";
            // Most hosts keep no TPA blocks; only doors that need them ask.
            if (ask.flags == LOAD_TPA && std::strcmp(why, "TPA not present") == 0) {
                r.notes.push_back(line);
            } else {
                r.refusals.push_back(line);
            }
        } else {
            loadable = static_cast<std::uint16_t>(loadable | ask.flags);
        }
    }
    UsersSysHeader header;
    if (bytes.size() >= static_cast<std::size_t>(USERS_SYS_HEADER_SIZE)) {
        decodeUsersSysHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), header);
        addNumber(r, "header version", header.version, "at least 1450");
        addNumber(r, "header recordSize", header.recordSize, header.recordSize > USERS_SYS_RECORD_SIZE
                                                                   ? "the 218 bytes the library uses, the rest stepped over"
                                                                   : "the library reads 218 bytes of it");
        addNumber(r, "header confCount", header.confCount, "conferences in the sections behind the record");
        addNumber(r, "header tpaPresent", header.tpaPresent);
        addNumber(r, "header tpaBlock1Size", header.tpaBlock1Size);
        addNumber(r, "header tpaBlock2Size", header.tpaBlock2Size);
        addNumber(r, "header updatedFlag", header.updatedFlag, "1 once a door has written the file back");
        const std::uint32_t recordPart = header.recordSize > USERS_SYS_RECORD_SIZE ? header.recordSize : USERS_SYS_RECORD_SIZE;
        const std::uint64_t needed = USERS_SYS_HEADER_SIZE + static_cast<std::uint64_t>(recordPart) + usersSysSectionBytes(header);
        addNumber(r, "bytes the sections need", static_cast<long long>(needed), "header, record, LMRs, 7 bitmaps, TPA blocks");
        addNumber(r, "file size", static_cast<long long>(bytes.size()));
        if (header.recordSize < USERS_SYS_RECORD_SIZE) {
            r.notes.push_back("recordSize is below 218: the library still reads 218 record bytes, so the sections behind are read "
                              "from the wrong place");
        }
    }
    if (refusalFor(r.path.c_str(), loadable) != nullptr) return;
    const UsersSysRecord& u = usersSys.record;
    addText(r, "0 name", shown(u.name));
    addText(r, "26 city", shown(u.city));
    addText(r, "51 password", std::string(std::strlen(u.password), '*'), "not shown");
    addText(r, "64 data phone", shown(u.dataPhone));
    addText(r, "78 home phone", shown(u.homePhone));
    addNumber(r, "92 last date on", u.lastDateOn, dateText(u.lastDateOn));
    addText(r, "94 last time on", shown(u.lastTimeOn));
    addNumber(r, "105 security level", u.securityLevel);
    addNumber(r, "107 times on", u.timesOn);
    addNumber(r, "109 page length", u.pageLength, u.pageLength == 0 ? "never pauses" : "lines per page before the more prompt");
    addNumber(r, "110 uploads", u.uploads);
    addNumber(r, "112 downloads", u.downloads);
    addNumber(r, "114 daily bytes", u.dailyBytes);
    addText(r, "118 comment 1", shown(u.comment1), "C1: on the status line");
    addText(r, "149 comment 2", shown(u.comment2), "C2: on the status line");
    addNumber(r, "180 elapsed minutes", u.elapsedMinutes);
    addNumber(r, "182 expiration date", u.expirationDate, u.expirationDate == 0 ? "none" : dateText(u.expirationDate));
    addNumber(r, "184 expired security level", u.expiredSecurityLevel);
    addNumber(r, "188 download bytes", u.downloadBytes);
    addNumber(r, "192 upload bytes", u.uploadBytes);
    addNumber(r, "210 messages read", u.messagesRead);
    addNumber(r, "214 messages left", u.messagesLeft);
    addText(r, "firstName", shown(doorUser.firstName), "as the door greets the caller");
    addText(r, "userName", shown(doorUser.userName));
    addNumber(r, "securityLevel", doorUser.securityLevel,
              doorUser.securityLevel == u.securityLevel ? "the record's level" : "expired: the expired level applies");
    poolFreeAll();
    poolFarFreeAll();
}

// ---- QVXTEXT ----------------------------------------------------------------

inline constexpr std::uint8_t PROMPT_COLORS[10] = {0x00, 0x0C, 0x0A, 0x0E, 0x09, 0x0D, 0x0B, 0x0F, 0x03, 0x00};
inline constexpr int PROMPT_RECORDS_NEEDED = 616;
inline constexpr int LIBRARY_RECORDS[] = {4,   17,  19,  37,  55,  59,  76,  196, 326, 327, 333, 340,
                                          341, 342, 343, 354, 355, 356, 418, 436, 508};

void describePrompts(Report& r, const std::string& bytes) {
    const std::size_t records = bytes.size() / QVX_TEXT_RECORD_SIZE;
    addNumber(r, "size", static_cast<long long>(bytes.size()), "bytes");
    addNumber(r, "records", static_cast<long long>(records), "80 bytes each; the door needs 616 (0 to 615)");
    if (bytes.size() % QVX_TEXT_RECORD_SIZE != 0) {
        r.notes.push_back("the size is not a multiple of 80: the last record is partial");
    }
    const std::string version = records > 0 ? bytes.substr(1, QVX_TEXT_RECORD_SIZE - 1) : std::string();
    if (version.find("14.5") == std::string::npos) {
        r.refusals.push_back("\" is the wrong version!   Run PROMPTUP to convert it.\": record 0 does not contain 14.5");
    }
    if (bytes.size() < static_cast<std::size_t>(PROMPT_RECORDS_NEEDED) * QVX_TEXT_RECORD_SIZE) {
        r.refusals.push_back("\" needs to be upgraded!  Run PROMPTUP.\": the file is " + std::to_string(bytes.size()) +
                             " bytes, below 49280");
    }
    const auto recordField = [&](int n) {
        const std::size_t at = static_cast<std::size_t>(n) * QVX_TEXT_RECORD_SIZE;
        if (at + QVX_TEXT_RECORD_SIZE > bytes.size()) {
            addText(r, "record " + std::to_string(n), "", "missing");
            return;
        }
        const unsigned char digit = static_cast<unsigned char>(bytes[at]);
        std::string text = bytes.substr(at + 1, QVX_TEXT_RECORD_SIZE - 1);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        for (char& c : text) {
            if (c == '~') c = ' ';
        }
        char colour[48];
        if (std::isdigit(digit)) {
            std::snprintf(colour, sizeof colour, "colour %c (attribute %02X)", digit, PROMPT_COLORS[digit - '0']);
        } else {
            std::snprintf(colour, sizeof colour, "colour byte %02X is not a digit", digit);
        }
        addText(r, "record " + std::to_string(n), shown(text), colour);
    };
    recordField(0);
    for (const int n : LIBRARY_RECORDS) recordField(n);
    r.notes.push_back("records 17 and 19 are shown with fixed texts whatever the file holds");
}

// ---- caller log -------------------------------------------------------------

void describeCallerLog(Report& r, const std::string& bytes) {
    const std::size_t whole = bytes.size() / CALLER_LOG_LINE;
    const std::size_t partial = bytes.size() % CALLER_LOG_LINE;
    addNumber(r, "size", static_cast<long long>(bytes.size()), "bytes");
    addNumber(r, "lines", static_cast<long long>(whole), "64 bytes each: 62 columns, CR, LF");
    addNumber(r, "next line at", static_cast<long long>(whole * CALLER_LOG_LINE), "where the door writes its next line");
    if (partial != 0) {
        r.notes.push_back("a partial line of " + std::to_string(partial) + " bytes at the end: the next line overwrites it");
    }
    std::size_t malformed = 0;
    for (std::size_t n = 0; n < whole; ++n) {
        const std::size_t end = (n + 1) * CALLER_LOG_LINE;
        if (bytes[end - 2] != '\r' || bytes[end - 1] != '\n') ++malformed;
    }
    if (malformed != 0) {
        r.notes.push_back(std::to_string(malformed) + " lines do not end in CR LF at column 63: not a log of 64-byte lines");
    }
    constexpr std::size_t SHOWN_LINES = 5;
    for (std::size_t n = whole > SHOWN_LINES ? whole - SHOWN_LINES : 0; n < whole; ++n) {
        std::string text = bytes.substr(n * CALLER_LOG_LINE, CALLER_LOG_COLUMNS);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        addText(r, "line " + std::to_string(n + 1), shown(text));
    }
}

// ---- output -------------------------------------------------------------------

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jsonString(items[i]);
    return out + "]";
}

std::string asJson(const std::vector<Report>& reports) {
    std::string out = "[\n";
    for (std::size_t n = 0; n < reports.size(); ++n) {
        const Report& r = reports[n];
        out += "  {\"file\": " + jsonString(r.path) + ", \"kind\": " + jsonString(titleOf(r.kind)) +
               ", \"accepted\": " + (r.refusals.empty() && r.kind != Kind::UNKNOWN ? "true" : "false") + ",\n";
        out += "   \"refusals\": " + jsonList(r.refusals) + ",\n   \"notes\": " + jsonList(r.notes) + ",\n";
        out += "   \"fields\": [";
        for (std::size_t i = 0; i < r.fields.size(); ++i) {
            const Field& f = r.fields[i];
            out += std::string(i ? ",\n" : "\n") + "     {\"name\": " + jsonString(f.name) +
                   ", \"value\": " + (f.number ? f.value : jsonString(f.value)) + ", \"meaning\": " + jsonString(f.meaning) + "}";
        }
        out += "]}";
        out += n + 1 < reports.size() ? ",\n" : "\n";
    }
    return out + "]\n";
}

std::string asText(const std::vector<Report>& reports) {
    std::string out;
    for (const Report& r : reports) {
        out += r.path + ": " + titleOf(r.kind) + "\n";
        std::size_t width = 0;
        for (const Field& f : r.fields) width = f.name.size() > width ? f.name.size() : width;
        for (const Field& f : r.fields) {
            std::string value = f.number ? f.value : "\"" + f.value + "\"";
            out += "  " + f.name + std::string(width - f.name.size() + 2, ' ') + value;
            if (!f.meaning.empty()) out += "  (" + f.meaning + ")";
            out += "\n";
        }
        for (const std::string& note : r.notes) out += "  note: " + note + "\n";
        for (const std::string& refusal : r.refusals) out += "  REFUSED: " + refusal + "\n";
        if (r.kind == Kind::UNKNOWN) {
            out += "  REFUSED: not recognised; name the kind with --kind dat|sys|users|text|log\n";
        } else if (r.refusals.empty()) {
            out += "  the library takes this file\n";
        }
        out += "\n";
    }
    return out;
}

int usage() {
    std::fprintf(stderr,
                 "usage: qvxinfo [--json] [--kind dat|sys|users|text|log] FILE...\n"
                 "  shows every field the door library reads from the host's files and what it would refuse;\n"
                 "  --kind applies to the files after it, --json prints one JSON array\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    Kind forced = Kind::UNKNOWN;
    std::vector<std::string> paths;
    std::vector<Kind> forcedKinds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--kind" && i + 1 < argc) {
            const std::string wanted = argv[++i];
            forced = Kind::UNKNOWN;
            for (const KindName& k : KIND_NAMES) {
                if (wanted == k.option) forced = k.kind;
            }
            if (forced == Kind::UNKNOWN) return usage();
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (!arg.empty() && arg[0] != '-') {
            paths.push_back(arg);
            forcedKinds.push_back(forced);
        } else {
            return usage();
        }
    }
    if (paths.empty()) return usage();

    resetProgramState();
    initMemoryPool();
    int status = 0;
    std::vector<Report> reports;
    for (std::size_t n = 0; n < paths.size(); ++n) {
        Report report;
        // The library takes host paths as they are when they start with '/'.
        char resolved[PATH_MAX];
        report.path = ::realpath(paths[n].c_str(), resolved) != nullptr ? resolved : paths[n];
        std::string bytes;
        struct stat info {};
        if (::stat(report.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !readWhole(report.path, bytes)) {
            std::fprintf(stderr, "qvxinfo: cannot read %s\n", paths[n].c_str());
            status = 2;
            continue;
        }
        report.kind = forcedKinds[n] != Kind::UNKNOWN ? forcedKinds[n] : recognise(report.path, bytes);
        if (report.path.size() >= QVX_PATH_SIZE) {
            report.refusals.push_back("the path is longer than the 128 characters a DOS path holds");
        } else {
            switch (report.kind) {
                case Kind::CONFIG: describeConfig(report); break;
                case Kind::EXCHANGE: describeExchange(report, bytes); break;
                case Kind::USERS: describeUsers(report, bytes); break;
                case Kind::PROMPTS: describePrompts(report, bytes); break;
                case Kind::CALLER_LOG: describeCallerLog(report, bytes); break;
                case Kind::UNKNOWN: break;
            }
        }
        if ((!report.refusals.empty() || report.kind == Kind::UNKNOWN) && status == 0) status = 1;
        reports.push_back(std::move(report));
    }
    const std::string out = json ? asJson(reports) : asText(reports);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return status;
}
