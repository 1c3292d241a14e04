// qvxsample: writes the sample host installation from its readable sources.
//
//   qvxsample [--check] SOURCES HOST
//
// SOURCES is examples/sources, HOST the folder that stands for drive C: of
// the sample board (examples/host). Every file of the board is made here from
// a source a reviewer can read, the binary ones byte for byte:
//
//   quorvex.dat.txt   one line per QUORVEX.DAT line: number, kind, field, value
//   conferences.txt   one [conference N] section per 548-byte record of CNAMES.@@@
//   quorvex.sys.txt   every field of the 144-byte exchange record
//   users.sys.txt     header, user record, LMRs, the seven bitmaps, TPA blocks
//   qvxtext*.txt      one prompt record per line: number, colour digit, text
//   caller.txt        one caller-log line per line
//   text/NAME         text files shown to callers, written as UTF-8 with LF
//
// The layouts are written out here from the host's file descriptions, not
// taken from the library's readers, so that the sample cross-checks them.
// Every field of a record must be named in its source and every value must
// fit its field: the tool refuses a source it would have to cut or guess at,
// and writes nothing then. Each file is written through a temporary name and
// renamed into place, so a file of the sample is either the old one or whole.
//
// With --check nothing is written: each file the sources make is compared
// with the one under HOST, and the files that differ are named (status 1).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "tools/program_help.h"
#include "tools/standard_output.h"

namespace {

namespace fs = std::filesystem;

// Where the board keeps its files under drive C: (QUORVEX.DAT lines 27, 30
// and 31 name C:\QVX\MAIN\). Lower case on purpose: DOS names match in any case.
constexpr const char* BOARD_FOLDER = "qvx/main/";

constexpr int CONFIG_LINES = 198;
constexpr std::size_t CONFERENCE_RECORD_SIZE = 548;
constexpr std::size_t QVX_SYS_SIZE = 144;
constexpr std::size_t USERS_HEADER_SIZE = 40;
constexpr std::size_t USERS_RECORD_SIZE = 218;   // the bytes a door reads of each user record
constexpr std::uint16_t USERS_MIN_VERSION = 1450;
constexpr int USERS_BITMAPS = 7;
constexpr std::size_t QVXTEXT_RECORD_SIZE = 80;
constexpr int QVXTEXT_MIN_RECORDS = 616;        // 49,280 bytes, the least a host accepts
constexpr int QVXTEXT_MAX_RECORDS = 820;        // record offsets are 16-bit
constexpr std::size_t CALLER_LOG_COLUMNS = 62;
constexpr std::size_t TEXT_NAME_MAX = 12;       // 8.3

// ---------------------------------------------------------------------------
// Sources and errors

struct SourceLine {
    int number = 0;
    std::string text;
};

struct Source {
    std::string name;                 // as shown in messages, relative to SOURCES
    std::vector<SourceLine> lines;    // without comments and blank lines
};

struct Errors {
    int count = 0;
    void at(const std::string& file, int line, const std::string& message) {
        if (line > 0) std::fprintf(stderr, "qvxsample: %s:%d: %s\n", file.c_str(), line, message.c_str());
        else std::fprintf(stderr, "qvxsample: %s: %s\n", file.c_str(), message.c_str());
        ++count;
    }
};

bool readFile(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return !in.bad();
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// The lines of a source: LF or CR LF ends a line; lines whose first non-blank
// is '#' and blank lines are left out.
bool loadSource(const fs::path& dir, const std::string& name, Source& source, Errors& errors) {
    std::string bytes;
    source.name = name;
    if (!readFile(dir / name, bytes)) {
        errors.at(name, 0, std::string("can't read it: ") + std::strerror(errno));
        return false;
    }
    std::size_t start = 0;
    int number = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++number;
        start = end + 1;
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        source.lines.push_back({number, line});
    }
    return true;
}

// UTF-8 text of a source as CP437 bytes; false when a character has no CP437 form.
bool toCp437(std::string_view text, std::string& out) {
    out.clear();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t used = pc::decodeUtf8(bytes + at, text.size() - at, codePoint);
        if (used == 0 || codePoint == 0xFFFD) return false;
        const int byte = pc::unicodeToCp437(codePoint);
        if (byte < 0) return false;
        out += static_cast<char>(byte);
        at += used;
    }
    return true;
}

bool parseInteger(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high && !std::isspace(static_cast<unsigned char>(text[0]));
}

// Day numbers of the host's files: 1 January 1900 is day 1. Worked out from
// the civil calendar here, apart from the library's own date routines.
long long daysFromCivil(long long year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra;
}

bool parseDayNumber(const std::string& text, long long& value) {
    if (text == "0") {
        value = 0;
        return true;
    }
    unsigned year = 0, month = 0, day = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &tail) != 3) return false;
    static constexpr unsigned DAYS_IN_MONTH[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > DAYS_IN_MONTH[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    value = daysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) - daysFromCivil(1900, 1, 1) + 1;
    return value >= 1 && value <= 0xFFFF;
}

// "hex 01 02 ..." as bytes, or "zero" for count zero bytes.
bool parseBytes(const std::string& text, std::size_t count, std::string& out) {
    out.clear();
    if (text == "zero") {
        out.assign(count, '\0');
        return true;
    }
    if (text.rfind("hex", 0) != 0) return false;
    std::istringstream words(text.substr(3));
    std::string word;
    while (words >> word) {
        if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
            !std::isxdigit(static_cast<unsigned char>(word[1]))) {
            return false;
        }
        out += static_cast<char>(std::strtoul(word.c_str(), nullptr, 16));
    }
    return out.size() == count;
}

// A value in double quotes, as CP437.
bool parseQuoted(const std::string& text, std::string& out) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    return toCp437(std::string_view(text).substr(1, text.size() - 2), out);
}

std::uint16_t le16(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[offset]) |
                                      static_cast<std::uint8_t>(bytes[offset + 1]) << 8);
}

void putLe16(std::string& record, std::size_t offset, std::uint16_t value) {
    record[offset] = static_cast<char>(value & 0xFF);
    record[offset + 1] = static_cast<char>(value >> 8);
}
void putLe32(std::string& record, std::size_t offset, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) record[offset + shift / 8] = static_cast<char>((value >> shift) & 0xFF);
}

// ---------------------------------------------------------------------------
// Records of fixed layout: one table per record, one value per field.

enum class FieldKind {
    SWITCH_BLANK_ZERO,   // "-1" on, " 0" off
    SWITCH_ZERO_BLANK,   // "-1" on, "0 " off
    LETTER,              // one character in quotes
    TEXT_BLANKS,         // quoted text padded with blanks
    TEXT_NULS,           // quoted text padded with NULs
    BYTE,                // 0..255, or -128..-1 as its two's complement
    UNSIGNED16,
    SIGNED16,
    SIGNED32,
    DAY_NUMBER,          // YYYY-MM-DD, or 0
    BYTES,               // hex ... or zero
    CONFERENCE_BITS,     // conference numbers whose bit is set, or none
};

struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
    FieldKind kind;
};

struct Entry {
    std::string key;
    std::string value;
    int line = 0;
    bool used = false;
};

struct Section {
    std::string name;
    int line = 0;
    std::vector<Entry> entries;
};

// "[name]" starts a section, "key = value" lines fill it.
std::vector<Section> parseSections(const Source& source, Errors& errors) {
    std::vector<Section> sections;
    for (const SourceLine& line : source.lines) {
        const std::string text = trim(line.text);
        if (text.front() == '[') {
            if (text.back() != ']') errors.at(source.name, line.number, "a section name ends with ']'");
            sections.push_back({trim(std::string_view(text).substr(1, text.size() - 2)), line.number, {}});
            continue;
        }
        const auto equals = text.find('=');
        if (equals == std::string::npos) {
            errors.at(source.name, line.number, "expected 'field = value'");
            continue;
        }
        if (sections.empty()) {
            errors.at(source.name, line.number, "a field before the first [section]");
            continue;
        }
        sections.back().entries.push_back(
            {trim(std::string_view(text).substr(0, equals)), trim(std::string_view(text).substr(equals + 1)), line.number});
    }
    return sections;
}

// Writes one value into record[offset, offset + size) by its kind; an empty
// result, or the reason the value does not fit.
std::string putValue(FieldKind kind, std::size_t offset, std::size_t size, const std::string& value,
                     std::string& record, int conferences = 0) {
    long long number = 0;
    std::string bytes;
    switch (kind) {
    case FieldKind::SWITCH_BLANK_ZERO:
    case FieldKind::SWITCH_ZERO_BLANK:
        if (value == "on") bytes = "-1";
        else if (value == "off") bytes = kind == FieldKind::SWITCH_BLANK_ZERO ? " 0" : "0 ";
        else return "a switch is on or off";
        break;
    case FieldKind::LETTER:
        if (!parseQuoted(value, bytes) || bytes.size() != 1) return "a letter is one character in quotes";
        break;
    case FieldKind::TEXT_BLANKS:
    case FieldKind::TEXT_NULS:
        if (!parseQuoted(value, bytes)) return "a text is in double quotes, of characters code page 437 has";
        if (bytes.size() > size) return "the text is longer than the field's " + std::to_string(size) + " bytes";
        bytes.resize(size, kind == FieldKind::TEXT_BLANKS ? ' ' : '\0');
        break;
    case FieldKind::BYTE:
        if (!parseInteger(value, -128, 255, number)) return "a byte is a number from -128 to 255";
        bytes.assign(1, static_cast<char>(number & 0xFF));
        break;
    case FieldKind::UNSIGNED16:
    case FieldKind::SIGNED16:
        if (!parseInteger(value, kind == FieldKind::SIGNED16 ? -32768 : 0, kind == FieldKind::SIGNED16 ? 32767 : 65535,
                          number)) {
            return kind == FieldKind::SIGNED16 ? "a number from -32768 to 32767" : "a number from 0 to 65535";
        }
        bytes.assign(2, '\0');
        putLe16(bytes, 0, static_cast<std::uint16_t>(number));
        break;
    case FieldKind::SIGNED32:
        if (!parseInteger(value, INT32_MIN, INT32_MAX, number)) return "a number that 32 signed bits hold";
        bytes.assign(4, '\0');
        putLe32(bytes, 0, static_cast<std::uint32_t>(number));
        break;
    case FieldKind::DAY_NUMBER:
        if (!parseDayNumber(value, number)) return "a date is YYYY-MM-DD from 1900-01-01 on, or 0 for none";
        bytes.assign(2, '\0');
        putLe16(bytes, 0, static_cast<std::uint16_t>(number));
        break;
    case FieldKind::BYTES:
        if (!parseBytes(value, size, bytes)) return "expected zero, or hex and " + std::to_string(size) + " two-digit bytes";
        break;
    case FieldKind::CONFERENCE_BITS: {
        // Conference n is bit n mod 8 of byte n / 8: conference 0 is the lowest bit of the first byte.
        bytes.assign(size, '\0');
        if (value == "none") break;
        std::istringstream words(value);
        std::string word;
        while (words >> word) {
            if (!parseInteger(word, 0, conferences - 1, number)) {
                return "conference numbers run from 0 to " + std::to_string(conferences - 1) + " (or none)";
            }
            bytes[static_cast<std::size_t>(number / 8)] |= static_cast<char>(1 << (number % 8));
        }
        if (bytes == std::string(size, '\0')) return "list the conferences, or write none";
        break;
    }
    }
    if (bytes.size() != size) return "the value takes " + std::to_string(bytes.size()) + " bytes, the field " + std::to_string(size);
    record.replace(offset, size, bytes);
    return {};
}

Entry* takeEntry(Section& section, const std::string& key, const std::string& file, Errors& errors) {
    Entry* found = nullptr;
    for (Entry& entry : section.entries) {
        if (entry.key != key) continue;
        if (found != nullptr) errors.at(file, entry.line, "'" + key + "' is given twice");
        else found = &entry;
    }
    if (found == nullptr) errors.at(file, section.line, "[" + section.name + "] lacks '" + key + "'");
    else found->used = true;
    return found;
}

// Fills the fields of the table from the section. Every field must be given.
void fillRecord(const Field* fields, std::size_t count, Section& section, std::string& record, const std::string& file,
                Errors& errors) {
    for (std::size_t n = 0; n < count; ++n) {
        const Field& field = fields[n];
        const Entry* entry = takeEntry(section, field.name, file, errors);
        if (entry == nullptr) continue;
        const std::string problem = putValue(field.kind, field.offset, field.size, entry->value, record);
        if (!problem.empty()) errors.at(file, entry->line, std::string(field.name) + ": " + problem);
    }
}

void refuseUnused(const Section& section, const std::string& file, Errors& errors) {
    for (const Entry& entry : section.entries) {
        if (!entry.used) errors.at(file, entry.line, "[" + section.name + "] has no field '" + entry.key + "'");
    }
}

// Checks that a table covers its record without gaps or overlaps, so that a
// byte of the file is never left to chance.
constexpr bool coversRecord(const Field* fields, std::size_t count, std::size_t size) {
    std::size_t next = 0;
    for (std::size_t n = 0; n < count; ++n) {
        if (fields[n].offset != next) return false;
        next += fields[n].size;
    }
    return next == size;
}

// ---------------------------------------------------------------------------
// QUORVEX.DAT: 198 lines of text, CR LF each, in the order of the host's
// version 14.5. The kind of each line decides what its value may be.

struct ConfigLines {
    int first;
    int last;
    const char* kind;    // text(N), int16, int8, long, bool, hex16
    const char* field;   // the library's field, or "-" for lines no door consults
};

constexpr ConfigLines CONFIG_TABLE[] = {
    {1, 1, "text(52)", "versionText"},
    {2, 2, "text(16)", "sysopName"},
    {3, 3, "text(14)", "-"},
    {4, 4, "bool", "sysopUsesRealName"},
    {5, 5, "bool", "-"},
    {6, 23, "int16", "-"},
    {24, 26, "text(32)", "-"},
    {27, 27, "text(32)", "qvxTextDir"},
    {28, 29, "text(32)", "-"},
    {30, 30, "text(32)", "callerLogPath"},
    {31, 31, "text(32)", "conferenceNamesPath"},
    {32, 50, "text(32)", "-"},
    {51, 51, "int8", "-"},
    {52, 52, "text(8)", "comPortName"},
    {53, 53, "long", "-"},
    {54, 54, "bool", "-"},
    {55, 55, "text(42)", "-"},
    {56, 56, "text(32)", "-"},
    {57, 57, "bool", "noCtsRtsFlowControl"},
    {58, 65, "bool", "-"},
    {66, 67, "text(6)", "-"},
    {68, 70, "bool", "-"},
    {71, 71, "bool", "allowHighAscii"},
    {72, 79, "bool", "-"},
    {80, 80, "bool", "useBiosOnCga"},
    {81, 81, "bool", "enforceExpiration"},
    {82, 86, "bool", "-"},
    {87, 87, "int16", "-"},
    {88, 88, "bool", "-"},
    {89, 89, "int8", "keyboardTimeoutMinutes"},
    {90, 90, "bool", "useNodeNumber"},
    {91, 91, "int16", "nodeNumber"},
    {92, 92, "int8", "fileRetrySeconds"},
    {93, 93, "int8", "-"},
    {94, 94, "text(66)", "boardName"},
    {95, 95, "text(32)", "-"},
    {96, 96, "text(5)", "-"},
    {97, 106, "text(62)", "-"},
    {107, 107, "text(100)", "-"},
    {108, 108, "int16", "highestConference"},
    {109, 109, "int8", "-"},
    {110, 111, "int8", "inputColor"},
    {112, 112, "bool", "eventActive"},
    {113, 113, "text(8)", "eventTime"},
    {114, 114, "int8", "-"},
    {115, 115, "bool", "-"},
    {116, 116, "bool", "eventIgnoreLimit"},
    {117, 117, "int8", "-"},
    {118, 118, "bool", "-"},
    {119, 119, "int8", "printerPort"},
    {120, 120, "int16", "-"},
    {121, 153, "int8", "-"},
    {154, 154, "text(32)", "-"},
    {155, 155, "long", "-"},
    {156, 156, "int16", "hangupDelay"},
    {157, 157, "int8", "-"},
    {158, 158, "int8", "comIrq"},
    {159, 159, "hex16", "comBase"},
    {160, 160, "bool", "-"},
    {161, 161, "int16", "-"},
    {162, 163, "bool", "-"},
    {164, 164, "int16", "-"},
    {165, 166, "bool", "-"},
    {167, 167, "bool", "sysopShellAllowed"},
    {168, 168, "bool", "callerLogCommit"},
    {169, 171, "int16", "-"},
    {172, 172, "int8", "-"},
    {173, 173, "int16", "-"},
    {174, 174, "int8", "-"},
    {175, 175, "bool", "comChainIrq"},
    {176, 176, "bool", "-"},
    {177, 177, "int16", "-"},
    {178, 178, "bool", "-"},
    {179, 180, "text(32)", "-"},
    {181, 181, "bool", "-"},
    {182, 182, "int16", "-"},
    {183, 183, "bool", "-"},
    {184, 185, "int8", "-"},
    {186, 186, "text(9)", "-"},
    {187, 188, "bool", "-"},
    {189, 189, "text(6)", "sysopStartTime"},
    {190, 190, "text(6)", "sysopEndTime"},
    {191, 197, "bool", "-"},
    {198, 198, "int8", "lastLineValue"},
};

const ConfigLines* configLine(int number) {
    for (const ConfigLines& lines : CONFIG_TABLE) {
        if (number >= lines.first && number <= lines.last) return &lines;
    }
    return nullptr;
}

// What a value of the kind may be; an empty result when it fits. The reader
// looks at 9 characters of a number line at most, and cuts texts to their
// capacity less one: the sample relies on neither.
std::string checkConfigValue(const std::string& kind, const std::string& value) {
    long long number = 0;
    unsigned capacity = 0;
    if (std::sscanf(kind.c_str(), "text(%u)", &capacity) == 1) {
        if (value.size() > capacity - 1) return "a " + kind + " line holds at most " + std::to_string(capacity - 1) + " characters";
        return {};
    }
    if (value.size() > 9) return "a number line is read as at most 9 characters";
    if (kind == "bool") return value == "-1" || value == "0" ? "" : "a bool line is -1 (true) or 0 (false)";
    if (kind == "int16") return parseInteger(value, -32768, 32767, number) ? "" : "an int16 line is a number from -32768 to 32767";
    if (kind == "int8") return parseInteger(value, 0, 255, number) ? "" : "an int8 line is a number from 0 to 255";
    if (kind == "long") return parseInteger(value, INT32_MIN, INT32_MAX, number) ? "" : "a long line is a 32-bit number";
    if (kind == "hex16") {
        const bool hex = !value.empty() && value.size() <= 4 &&
                         std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
        return hex ? "" : "a hex16 line is 1 to 4 hexadecimal digits";
    }
    return "unknown kind";
}

// "31 text(32) conferenceNamesPath = C:\QVX\MAIN\CNAMES"
bool buildQuorvexDat(const Source& source, std::string& out, Errors& errors) {
    const int before = errors.count;
    int expected = 1;
    for (const SourceLine& line : source.lines) {
        const auto equals = line.text.find('=');
        std::istringstream head(line.text.substr(0, equals == std::string::npos ? line.text.size() : equals));
        int number = 0;
        std::string kind, field, extra;
        if (equals == std::string::npos || !(head >> number >> kind >> field) || (head >> extra)) {
            errors.at(source.name, line.number, "expected 'LINE KIND FIELD = VALUE'");
            continue;
        }
        if (number != expected) {
            errors.at(source.name, line.number,
                      "line " + std::to_string(number) + " where line " + std::to_string(expected) + " comes next");
            return false;
        }
        ++expected;
        const ConfigLines* layout = configLine(number);
        if (layout == nullptr) {
            errors.at(source.name, line.number, "QUORVEX.DAT has 198 lines");
            return false;
        }
        if (kind != layout->kind || field != layout->field) {
            errors.at(source.name, line.number,
                      "line " + std::to_string(number) + " is " + layout->kind + " " + layout->field);
        }
        std::string value;
        if (!toCp437(trim(std::string_view(line.text).substr(equals + 1)), value)) {
            errors.at(source.name, line.number, "a character code page 437 does not have");
            continue;
        }
        const std::string problem = checkConfigValue(layout->kind, value);
        if (!problem.empty()) errors.at(source.name, line.number, problem);
        if (number == 1 && value.find("14.5") == std::string::npos) {
            errors.at(source.name, line.number, "the version line must hold 14.5");
        }
        out += value + "\r\n";
    }
    if (expected != CONFIG_LINES + 1) {
        errors.at(source.name, 0, "ends after line " + std::to_string(expected - 1) + " of 198");
    }
    return errors.count == before;
}

// The value of one line of a QUORVEX.DAT source, for the other builders.
std::string configValue(const Source& source, int number) {
    for (const SourceLine& line : source.lines) {
        if (std::atoi(line.text.c_str()) == number && line.text.find('=') != std::string::npos) {
            return trim(std::string_view(line.text).substr(line.text.find('=') + 1));
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// The conference data file: its 2-byte record size, then one 548-byte record
// per conference from 0 on.

constexpr Field CONFERENCE_FIELDS[] = {
    {"name", 0, 14, FieldKind::TEXT_NULS},       {"flag0E", 14, 1, FieldKind::BYTE},
    {"flag0F", 15, 1, FieldKind::BYTE},          {"flag10", 16, 1, FieldKind::BYTE},
    {"flag11", 17, 1, FieldKind::BYTE},          {"flag12", 18, 1, FieldKind::BYTE},
    {"flag13", 19, 1, FieldKind::BYTE},          {"number14", 20, 1, FieldKind::BYTE},
    {"reserved", 21, 1, FieldKind::BYTE},        {"word16", 22, 2, FieldKind::SIGNED16},
    {"word18", 24, 2, FieldKind::SIGNED16},      {"number1A", 26, 1, FieldKind::BYTE},
    {"text1B", 27, 32, FieldKind::TEXT_NULS},    {"text3B", 59, 32, FieldKind::TEXT_NULS},
    {"text5B", 91, 32, FieldKind::TEXT_NULS},    {"text7B", 123, 32, FieldKind::TEXT_NULS},
    {"number9B", 155, 1, FieldKind::BYTE},       {"text9C", 156, 29, FieldKind::TEXT_NULS},
    {"textB9", 185, 26, FieldKind::TEXT_NULS},   {"numberD3", 211, 1, FieldKind::BYTE},
    {"textD4", 212, 29, FieldKind::TEXT_NULS},   {"textF1", 241, 26, FieldKind::TEXT_NULS},
    {"text10B", 267, 29, FieldKind::TEXT_NULS},  {"text128", 296, 33, FieldKind::TEXT_NULS},
    {"text149", 329, 29, FieldKind::TEXT_NULS},  {"text166", 358, 33, FieldKind::TEXT_NULS},
    {"text187", 391, 29, FieldKind::TEXT_NULS},  {"text1A4", 420, 33, FieldKind::TEXT_NULS},
    {"text1C5", 453, 29, FieldKind::TEXT_NULS},  {"text1E2", 482, 33, FieldKind::TEXT_NULS},
    {"text203", 515, 33, FieldKind::TEXT_NULS},
};
static_assert(coversRecord(CONFERENCE_FIELDS, std::size(CONFERENCE_FIELDS), CONFERENCE_RECORD_SIZE));

bool buildConferences(const Source& source, int highest, std::string& out, Errors& errors) {
    const int before = errors.count;
    std::vector<Section> sections = parseSections(source, errors);
    out.assign(2, '\0');
    putLe16(out, 0, static_cast<std::uint16_t>(CONFERENCE_RECORD_SIZE));
    int expected = 0;
    for (Section& section : sections) {
        if (section.name != "conference " + std::to_string(expected)) {
            errors.at(source.name, section.line, "[conference " + std::to_string(expected) + "] comes next");
            return false;
        }
        ++expected;
        std::string record(CONFERENCE_RECORD_SIZE, '\0');
        fillRecord(CONFERENCE_FIELDS, std::size(CONFERENCE_FIELDS), section, record, source.name, errors);
        refuseUnused(section, source.name, errors);
        out += record;
    }
    if (expected != highest + 1) {
        errors.at(source.name, 0,
                  std::to_string(expected) + " conferences, but QUORVEX.DAT line 108 makes " + std::to_string(highest + 1));
    }
    return errors.count == before;
}

// ---------------------------------------------------------------------------
// QUORVEX.SYS: the 144-byte exchange record. Texts the host writes are
// padded with blanks; the library reads the speeds and times as text.

constexpr Field QVX_SYS_FIELDS[] = {
    {"displaySwitch", 0, 2, FieldKind::SWITCH_BLANK_ZERO},
    {"printerSwitch", 2, 2, FieldKind::SWITCH_BLANK_ZERO},
    {"unused4", 4, 2, FieldKind::BYTES},
    {"pageBellSwitch", 6, 2, FieldKind::SWITCH_BLANK_ZERO},
    {"sysopLetter", 8, 1, FieldKind::LETTER},
    {"errorCorrectedSwitch", 9, 2, FieldKind::SWITCH_BLANK_ZERO},
    {"graphicsLetter", 11, 1, FieldKind::LETTER},
    {"unused12", 12, 1, FieldKind::BYTES},
    {"portSpeed", 13, 5, FieldKind::TEXT_BLANKS},
    {"connectSpeed", 18, 5, FieldKind::TEXT_BLANKS},
    {"userRecordNumber", 23, 2, FieldKind::UNSIGNED16},
    {"firstName", 25, 15, FieldKind::TEXT_BLANKS},
    {"password", 40, 12, FieldKind::TEXT_BLANKS},
    {"logonMinute", 52, 2, FieldKind::UNSIGNED16},
    {"zero54", 54, 2, FieldKind::UNSIGNED16},
    {"logonTime", 56, 5, FieldKind::TEXT_BLANKS},
    {"unused61", 61, 4, FieldKind::BYTES},
    {"conference", 65, 1, FieldKind::BYTE},
    {"unused66", 66, 10, FieldKind::BYTES},
    {"creditedMinutes", 76, 2, FieldKind::SIGNED16},
    {"addedMinutes", 78, 2, FieldKind::SIGNED16},
    {"languageExt", 80, 4, FieldKind::TEXT_BLANKS},
    {"userName", 84, 25, FieldKind::TEXT_BLANKS},
    {"minutesLeft", 109, 2, FieldKind::SIGNED16},
    {"nodeNumber", 111, 1, FieldKind::BYTE},
    {"eventTime", 112, 5, FieldKind::TEXT_BLANKS},
    {"eventActiveSwitch", 117, 2, FieldKind::SWITCH_ZERO_BLANK},
    {"eventSwitch", 119, 2, FieldKind::SWITCH_ZERO_BLANK},
    {"unused121", 121, 4, FieldKind::BYTES},
    {"comPortDigit", 125, 1, FieldKind::LETTER},
    {"unused126", 126, 2, FieldKind::BYTES},
    {"ansiByte", 128, 1, FieldKind::BYTE},
    {"unused129", 129, 11, FieldKind::BYTES},
    {"eventByte", 140, 1, FieldKind::BYTE},
    {"unused141", 141, 1, FieldKind::BYTES},
    {"conference16", 142, 2, FieldKind::UNSIGNED16},
};
static_assert(coversRecord(QVX_SYS_FIELDS, std::size(QVX_SYS_FIELDS), QVX_SYS_SIZE));

bool buildRecordFile(const Source& source, const char* sectionName, const Field* fields, std::size_t count,
                     std::size_t size, std::string& out, Errors& errors) {
    const int before = errors.count;
    std::vector<Section> sections = parseSections(source, errors);
    if (sections.size() != 1 || sections[0].name != sectionName) {
        errors.at(source.name, 0, std::string("expected one section, [") + sectionName + "]");
        return false;
    }
    out.assign(size, '\0');
    fillRecord(fields, count, sections[0], out, source.name, errors);
    refuseUnused(sections[0], source.name, errors);
    return errors.count == before;
}

// ---------------------------------------------------------------------------
// USERS.SYS: header, the caller's user record, the LMRs, seven conference
// bitmaps and the two TPA blocks, in this order.

constexpr Field USERS_HEADER_FIELDS[] = {
    {"version", 0, 2, FieldKind::UNSIGNED16},      {"unused2", 2, 4, FieldKind::BYTES},
    {"recordSize", 6, 2, FieldKind::UNSIGNED16},   {"confCount", 8, 2, FieldKind::UNSIGNED16},
    {"unused10", 10, 4, FieldKind::BYTES},         {"tpaPresent", 14, 1, FieldKind::BYTE},
    {"unused15", 15, 16, FieldKind::BYTES},        {"tpaBlock1Size", 31, 2, FieldKind::UNSIGNED16},
    {"tpaBlock2Size", 33, 2, FieldKind::UNSIGNED16}, {"unused35", 35, 4, FieldKind::BYTES},
    {"updatedFlag", 39, 1, FieldKind::BYTE},
};
static_assert(coversRecord(USERS_HEADER_FIELDS, std::size(USERS_HEADER_FIELDS), USERS_HEADER_SIZE));

constexpr Field USERS_RECORD_FIELDS[] = {
    {"name", 0, 26, FieldKind::TEXT_NULS},
    {"city", 26, 25, FieldKind::TEXT_NULS},
    {"password", 51, 13, FieldKind::TEXT_NULS},
    {"dataPhone", 64, 14, FieldKind::TEXT_NULS},
    {"homePhone", 78, 14, FieldKind::TEXT_NULS},
    {"lastDateOn", 92, 2, FieldKind::DAY_NUMBER},
    {"lastTimeOn", 94, 6, FieldKind::TEXT_NULS},
    {"unused100", 100, 5, FieldKind::BYTES},
    {"securityLevel", 105, 2, FieldKind::SIGNED16},
    {"timesOn", 107, 2, FieldKind::UNSIGNED16},
    {"pageLength", 109, 1, FieldKind::BYTE},
    {"uploads", 110, 2, FieldKind::UNSIGNED16},
    {"downloads", 112, 2, FieldKind::UNSIGNED16},
    {"dailyBytes", 114, 4, FieldKind::SIGNED32},
    {"comment1", 118, 31, FieldKind::TEXT_NULS},
    {"comment2", 149, 31, FieldKind::TEXT_NULS},
    {"elapsedMinutes", 180, 2, FieldKind::SIGNED16},
    {"expirationDate", 182, 2, FieldKind::DAY_NUMBER},
    {"expiredSecurityLevel", 184, 2, FieldKind::SIGNED16},
    {"unused186", 186, 2, FieldKind::BYTES},
    {"downloadBytes", 188, 4, FieldKind::SIGNED32},
    {"uploadBytes", 192, 4, FieldKind::SIGNED32},
    {"unused196", 196, 14, FieldKind::BYTES},
    {"messagesRead", 210, 4, FieldKind::SIGNED32},
    {"messagesLeft", 214, 4, FieldKind::SIGNED32},
};
static_assert(coversRecord(USERS_RECORD_FIELDS, std::size(USERS_RECORD_FIELDS), USERS_RECORD_SIZE));

// The bitmaps in the order the file holds them, named by the memory slot a
// door loads each into.
constexpr const char* USERS_BITMAP_ORDER[USERS_BITMAPS] = {
    "confFlags[1]", "confFlags[2]", "confFlags[0]", "confFlags[3]", "confFlags[4]", "confFlags2[0]", "confFlags2[1]",
};

bool buildUsersSys(const Source& source, std::string& out, Errors& errors) {
    const int before = errors.count;
    const std::string& file = source.name;
    std::vector<Section> sections = parseSections(source, errors);
    static constexpr const char* ORDER[] = {"header", "record", "lastMessageRead", "bitmaps", "tpa"};
    if (sections.size() != std::size(ORDER)) {
        errors.at(file, 0, "expected the sections [header] [record] [lastMessageRead] [bitmaps] [tpa]");
        return false;
    }
    for (std::size_t n = 0; n < sections.size(); ++n) {
        if (sections[n].name != ORDER[n]) {
            errors.at(file, sections[n].line, std::string("[") + ORDER[n] + "] comes next");
            return false;
        }
    }
    Section& header = sections[0];
    Section& record = sections[1];
    Section& lmrs = sections[2];
    Section& bitmaps = sections[3];
    Section& tpa = sections[4];

    std::string head(USERS_HEADER_SIZE, '\0');
    fillRecord(USERS_HEADER_FIELDS, std::size(USERS_HEADER_FIELDS), header, head, file, errors);
    refuseUnused(header, file, errors);
    if (errors.count != before) return false;
    const std::uint16_t version = le16(head, 0);
    const std::size_t recordSize = le16(head, 6);
    const int confCount = le16(head, 8);
    const std::size_t tpaSizes[2] = {le16(head, 31), le16(head, 33)};
    if (version < USERS_MIN_VERSION) errors.at(file, header.line, "a door refuses a version below 1450");
    if (recordSize < USERS_RECORD_SIZE) errors.at(file, header.line, "recordSize is at least 218");
    if (head[14] == 0 && (tpaSizes[0] != 0 || tpaSizes[1] != 0)) {
        errors.at(file, header.line, "TPA block sizes with tpaPresent 0");
    }
    if (errors.count != before) return false;

    // The fixed record, and what the host keeps beyond the door's 218 bytes.
    std::string user(recordSize, '\0');
    fillRecord(USERS_RECORD_FIELDS, std::size(USERS_RECORD_FIELDS), record, user, file, errors);
    if (const Entry* beyond = takeEntry(record, "beyond218", file, errors)) {
        const std::string problem = putValue(FieldKind::BYTES, USERS_RECORD_SIZE, recordSize - USERS_RECORD_SIZE,
                                             beyond->value, user);
        if (!problem.empty()) errors.at(file, beyond->line, "beyond218 (recordSize - 218 bytes): " + problem);
    }
    refuseUnused(record, file, errors);

    // One 32-bit last-message-read number per conference, 0 first.
    std::string lmrBytes(static_cast<std::size_t>(confCount) * 4, '\0');
    for (int n = 0; n < confCount; ++n) {
        const Entry* entry = takeEntry(lmrs, std::to_string(n), file, errors);
        if (entry == nullptr) continue;
        const std::string problem = putValue(FieldKind::SIGNED32, static_cast<std::size_t>(n) * 4, 4, entry->value, lmrBytes);
        if (!problem.empty()) errors.at(file, entry->line, problem);
    }
    refuseUnused(lmrs, file, errors);

    const std::size_t bitmapBytes = std::max<std::size_t>(5, (static_cast<std::size_t>(confCount) + 7) / 8);
    std::string bitmapData(bitmapBytes * USERS_BITMAPS, '\0');
    for (int n = 0; n < USERS_BITMAPS; ++n) {
        const Entry* entry = takeEntry(bitmaps, USERS_BITMAP_ORDER[n], file, errors);
        if (entry == nullptr) continue;
        const std::string problem = putValue(FieldKind::CONFERENCE_BITS, static_cast<std::size_t>(n) * bitmapBytes,
                                             bitmapBytes, entry->value, bitmapData, confCount);
        if (!problem.empty()) errors.at(file, entry->line, std::string(USERS_BITMAP_ORDER[n]) + ": " + problem);
    }
    refuseUnused(bitmaps, file, errors);

    // A TPA block is given as hex bytes, or as a text padded with NULs to its size.
    std::string tpaData;
    static constexpr const char* BLOCKS[] = {"block1", "block2"};
    for (int n = 0; n < 2; ++n) {
        if (tpaSizes[n] == 0) continue;
        const Entry* entry = takeEntry(tpa, BLOCKS[n], file, errors);
        if (entry == nullptr) continue;
        std::string block(tpaSizes[n], '\0');
        const bool text = !entry->value.empty() && entry->value.front() == '"';
        const std::string problem =
            putValue(text ? FieldKind::TEXT_NULS : FieldKind::BYTES, 0, tpaSizes[n], entry->value, block);
        if (!problem.empty()) errors.at(file, entry->line, std::string(BLOCKS[n]) + ": " + problem);
        tpaData += block;
    }
    refuseUnused(tpa, file, errors);

    out = head + user + lmrBytes + bitmapData + tpaData;
    return errors.count == before;
}

// ---------------------------------------------------------------------------
// QVXTEXT: 80-byte records, a colour digit and 79 characters of text padded
// with blanks. "NNN D text": record number, colour digit, text ('~' is how a
// record keeps a blank the reader would otherwise trim). Records the source
// leaves out up to the host's minimum of 616 are placeholders "Prompt NNN".

std::string placeholder(std::size_t number) { return "0Prompt " + std::to_string(number); }

bool buildQvxText(const Source& source, std::string& out, Errors& errors) {
    const int before = errors.count;
    std::vector<std::string> records;
    for (const SourceLine& line : source.lines) {
        const std::string& text = line.text;
        std::size_t at = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        long long number = -1;
        if (!parseInteger(text.substr(0, at), 0, QVXTEXT_MAX_RECORDS - 1, number) || at == text.size() || text[at] != ' ') {
            errors.at(source.name, line.number, "expected 'NUMBER DIGIT TEXT', NUMBER 0 to 819");
            continue;
        }
        while (at < text.size() && text[at] == ' ') ++at;
        // The text starts after the one blank behind the digit: blanks beyond it are the record's.
        if (at == text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
            (at + 1 < text.size() && text[at + 1] != ' ')) {
            errors.at(source.name, line.number, "the colour is one digit 0-9 after the record number");
            continue;
        }
        const char color = text[at];
        std::string body;
        if (!toCp437(std::string_view(text).substr(std::min(at + 2, text.size())), body)) {
            errors.at(source.name, line.number, "a character code page 437 does not have");
            continue;
        }
        if (body.size() > QVXTEXT_RECORD_SIZE - 1) {
            errors.at(source.name, line.number,
                      "the text has " + std::to_string(body.size()) + " characters, a record 79");
            continue;
        }
        if (static_cast<std::size_t>(number) < records.size()) {
            errors.at(source.name, line.number, "record " + std::to_string(number) + " comes after a higher one or twice");
            continue;
        }
        while (records.size() < static_cast<std::size_t>(number)) records.push_back(placeholder(records.size()));
        records.push_back(std::string(1, color) + body);
    }
    if (records.empty() || records[0].find("14.5") == std::string::npos) {
        errors.at(source.name, 0, "record 0 must hold the version, 14.5");
    }
    while (records.size() < static_cast<std::size_t>(QVXTEXT_MIN_RECORDS)) records.push_back(placeholder(records.size()));
    out.clear();
    for (std::string& record : records) {
        record.resize(QVXTEXT_RECORD_SIZE, ' ');
        out += record;
    }
    return errors.count == before;
}

// ---------------------------------------------------------------------------
// The caller log: 62 columns padded with blanks, then CR LF. Blank source
// lines are left out; a line of one '.' stands for a blank log line.

bool buildCallerLog(const Source& source, std::string& out, Errors& errors) {
    const int before = errors.count;
    out.clear();
    for (const SourceLine& line : source.lines) {
        std::string text;
        if (!toCp437(line.text == "." ? std::string_view() : std::string_view(line.text), text)) {
            errors.at(source.name, line.number, "a character code page 437 does not have");
            continue;
        }
        if (text.size() > CALLER_LOG_COLUMNS) {
            errors.at(source.name, line.number, "a caller-log line has 62 columns");
            continue;
        }
        text.resize(CALLER_LOG_COLUMNS, ' ');
        out += text + "\r\n";
    }
    return errors.count == before;
}

// ---------------------------------------------------------------------------
// Text files: UTF-8 with LF in the repository, CP437 with CR LF on the board.
// "\e" stands for ESC, so that ANSI sequences stay readable; every other
// backslash is itself (DOS paths). A file ends with its last line's CR LF.

bool validTextName(const std::string& name) {
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    const auto plain = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
    };
    return !base.empty() && base.size() <= 8 && ext.size() <= 3 && plain(base) && plain(ext) &&
           name.size() <= TEXT_NAME_MAX && (dot == std::string::npos || !ext.empty());
}

bool buildTextFile(const fs::path& path, const std::string& name, std::string& out, Errors& errors) {
    std::string bytes;
    if (!readFile(path, bytes)) {
        errors.at(name, 0, std::string("can't read it: ") + std::strerror(errno));
        return false;
    }
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == '\\' && at + 1 < bytes.size() && bytes[at + 1] == 'e') {
            text += '\x1b';
            ++at;
        } else if (bytes[at] == '\n') {
            text += "\r\n";
        } else if (bytes[at] != '\r') {
            text += bytes[at];
        }
    }
    if (!toCp437(text, out)) {
        errors.at(name, 0, "a character code page 437 does not have");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

struct Output {
    std::string path;    // under HOST
    std::string bytes;
};

const std::string* findOutput(const std::vector<Output>& outputs, const std::string& name) {
    for (const Output& output : outputs) {
        if (output.path == BOARD_FOLDER + name) return &output.bytes;
    }
    return nullptr;
}

// A field of blank-padded or NUL-padded text, without its padding.
std::string fieldText(const std::string& record, std::size_t offset, std::size_t size) {
    std::string text = record.substr(offset, size);
    text = text.substr(0, text.find('\0'));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// What the files say about each other: one caller, one conference count, a
// logon minute that is the logon time, a QVXTEXT for the caller's language.
void checkBoard(const std::vector<Output>& outputs, long long highest, Errors& errors) {
    const std::string* sys = findOutput(outputs, "quorvex.sys");
    const std::string* users = findOutput(outputs, "users.sys");
    if (sys == nullptr || users == nullptr) return;
    const std::string sysName = "quorvex.sys.txt";
    unsigned hours = 0, minutes = 0;
    if (std::sscanf(sys->substr(56, 5).c_str(), "%2u:%2u", &hours, &minutes) != 2 || le16(*sys, 52) != hours * 60 + minutes) {
        errors.at(sysName, 0, "logonMinute is not the minute of the day of logonTime");
    }
    const std::string name = fieldText(*users, USERS_HEADER_SIZE, 26);
    if (fieldText(*sys, 84, 25) != name) errors.at(sysName, 0, "userName is not the name of the USERS.SYS record");
    if (fieldText(*sys, 25, 15) != name.substr(0, std::min<std::size_t>(15, name.find(' ')))) {
        errors.at(sysName, 0, "firstName is not the first word of the user's name");
    }
    if (le16(*users, 8) != highest + 1) errors.at("users.sys.txt", 0, "confCount is not QUORVEX.DAT line 108 + 1");
    std::string language = fieldText(*sys, 80, 4);
    std::transform(language.begin(), language.end(), language.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!language.empty() && findOutput(outputs, "qvxtext" + language) == nullptr) {
        errors.at(sysName, 0, "no qvxtext" + language + ".txt for the caller's language");
    }
}

// The names in a folder, sorted; iterating without exceptions, since a folder
// that vanishes or can't be read is a source error like any other.
std::vector<std::string> listFolder(const fs::path& folder, Errors& errors) {
    std::vector<std::string> names;
    std::error_code failed;
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        names.push_back(it->path().filename().string());
    }
    if (failed) errors.at(folder.string(), 0, "can't list the folder: " + failed.message());
    std::sort(names.begin(), names.end());
    return names;
}

bool buildAll(const fs::path& sources, std::vector<Output>& outputs, Errors& errors) {
    Source config, conferences, qvxSys, usersSys, log;
    std::string bytes;
    const std::string folder = BOARD_FOLDER;

    const bool haveConfig = loadSource(sources, "quorvex.dat.txt", config, errors);
    if (haveConfig && buildQuorvexDat(config, bytes, errors)) outputs.push_back({folder + "quorvex.dat", bytes});
    // The conference file holds conferences 0 to QUORVEX.DAT line 108.
    long long highest = 0;
    if (haveConfig && !parseInteger(configValue(config, 108), 0, 32767, highest)) {
        errors.at(config.name, 0, "line 108, the highest conference, is needed for the conference file");
    } else if (haveConfig && loadSource(sources, "conferences.txt", conferences, errors) &&
               buildConferences(conferences, static_cast<int>(highest), bytes, errors)) {
        outputs.push_back({folder + "cnames.@@@", bytes});
    }
    if (loadSource(sources, "quorvex.sys.txt", qvxSys, errors) &&
        buildRecordFile(qvxSys, "QUORVEX.SYS", QVX_SYS_FIELDS, std::size(QVX_SYS_FIELDS), QVX_SYS_SIZE, bytes, errors)) {
        outputs.push_back({folder + "quorvex.sys", bytes});
    }
    if (loadSource(sources, "users.sys.txt", usersSys, errors) && buildUsersSys(usersSys, bytes, errors)) {
        outputs.push_back({folder + "users.sys", bytes});
    }
    // QVXTEXT and its language files: qvxtext.txt, qvxtext.spa.txt, ...
    std::vector<std::string> names = listFolder(sources, errors);
    for (const std::string& name : names) {
        if (name.rfind("qvxtext", 0) != 0 || name.size() < 11 || name.substr(name.size() - 4) != ".txt") continue;
        Source text;
        if (loadSource(sources, name, text, errors) && buildQvxText(text, bytes, errors)) {
            outputs.push_back({folder + name.substr(0, name.size() - 4), bytes});
        }
    }
    if (loadSource(sources, "caller.txt", log, errors) && buildCallerLog(log, bytes, errors)) {
        outputs.push_back({folder + "caller", bytes});
    }
    names = listFolder(sources / "text", errors);
    for (const std::string& name : names) {
        if (!validTextName(name)) {
            errors.at("text/" + name, 0, "a board's text file has an 8.3 name");
            continue;
        }
        if (buildTextFile(sources / "text" / name, "text/" + name, bytes, errors)) outputs.push_back({folder + name, bytes});
    }
    checkBoard(outputs, highest, errors);
    return errors.count == 0;
}

// Writes through NAME.tmp and a rename, so a file is either old or whole.
bool writeOutput(const fs::path& host, const Output& output) {
    const fs::path target = host / output.path;
    std::error_code failed;
    fs::create_directories(target.parent_path(), failed);
    const fs::path temporary = target.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(output.bytes.data(), static_cast<std::streamsize>(output.bytes.size()));
        out.flush();
        if (!out) {
            std::fprintf(stderr, "qvxsample: can't write %s: %s\n", temporary.c_str(), std::strerror(errno));
            fs::remove(temporary, failed);
            return false;
        }
    }
    fs::rename(temporary, target, failed);
    if (failed) {
        std::fprintf(stderr, "qvxsample: can't rename %s: %s\n", temporary.c_str(), failed.message().c_str());
        fs::remove(temporary, failed);
        return false;
    }
    return true;
}

constexpr ProgramHelp HELP = {
    "qvxsample",
    "usage: qvxsample [--check] SOURCES HOST\n",
    "Writes the sample host installation from its readable sources: every file of the board\n"
    "under HOST/qvx/main byte for byte as the host lays it out, each through a temporary name.\n"
    "Each value is checked against its field; on any error the source line is named and\n"
    "nothing is written.\n"
    "\n"
    "  --check        write nothing: name the files under HOST that differ from the sources\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Files: SOURCES holds quorvex.dat.txt, conferences.txt, quorvex.sys.txt, users.sys.txt,\n"
    "qvxtext*.txt, caller.txt and text/ (examples/sources in the source tree); HOST is the\n"
    "folder that stands for drive C: of the board.\n"
    "No settings are read.\n"
    "\n"
    "Exit status: 0 when the files were written (or all match), 1 for a broken source or files\n"
    "that differ, 2 for a wrong argument.\n",
};

int usage() { return badArguments(HELP); }

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    std::vector<std::string> paths;
    for (int n = 1; n < argc; ++n) {
        const std::string arg = argv[n];
        int status = 0;
        if (arg == "--check") check = true;
        else if (answerHelpOrVersion(HELP, argv[n], &status)) return status;
        else if (!arg.empty() && arg[0] == '-') return usage();
        else paths.push_back(arg);
    }
    if (paths.size() != 2) return usage();
    const fs::path sources = paths[0];
    const fs::path host = paths[1];

    Errors errors;
    std::vector<Output> outputs;
    if (!buildAll(sources, outputs, errors)) {
        std::fprintf(stderr, "qvxsample: %d error%s; nothing written\n", errors.count, errors.count == 1 ? "" : "s");
        return 1;
    }

    if (check) {
        int stale = 0;
        for (const Output& output : outputs) {
            std::string current;
            if (!readFile(host / output.path, current) || current != output.bytes) {
                std::fprintf(stderr, "qvxsample: %s is not what the sources make; run qvxsample %s %s\n",
                             (host / output.path).c_str(), sources.c_str(), host.c_str());
                ++stale;
            }
        }
        if (stale != 0) return 1;
        std::printf("%zu files up to date\n", outputs.size());
        return tools::standardOutputWritten("qvxsample") ? 0 : 1;
    }
    for (const Output& output : outputs) {
        if (!writeOutput(host, output)) return 1;
    }
    std::printf("%zu files written under %s\n", outputs.size(), host.c_str());
    return tools::standardOutputWritten("qvxsample") ? 0 : 1;
}
