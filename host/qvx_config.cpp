// Reading QUORVEX.DAT: the version line, then every line in order into its
// field, through one shared-read BufferedFile.
#include "host/qvx_config.h"

#include <cstdlib>
#include <cstring>

#include "door/door_exit.h"
#include "door/program_state.h"
#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "util/text_edit.h"

PROGRAM_STATE(QvxConfig, qvxConfig);

const ConfigLineInfo QVX_CONFIG_LINE_INFO[QVX_CONFIG_LINES] = {
#define QVX_CONFIG_INFO(line, kind, name, capacity, meaning) \
    {line, ConfigKind::kind, capacity, #name, meaning, [](QvxConfig& c) -> void* { return &c.name; }},
    QVX_CONFIG_LINE_LIST(QVX_CONFIG_INFO)
#undef QVX_CONFIG_INFO
};

namespace {

inline constexpr std::uint16_t LINE_BUFFER_SIZE = 2048;
inline constexpr std::uint16_t NUMBER_CAPACITY = 10;   // at most 9 characters of a number line are looked at
inline constexpr const char* VERSION_MARK = "14.5";
inline constexpr int PORT_NAME_LINE = 52;
inline constexpr int PORT_NAME_KEPT = 4;
inline constexpr int DOTTED_LINE = 96;
inline constexpr int PORT_OVERRIDE_AFTER_LINE = 160;
inline constexpr int LAST_LINE = 198;
inline constexpr std::uint8_t LAST_LINE_DEFAULT = 8;
inline constexpr std::uint16_t BOOL_TRUE_BITS = 0xFFFF;

struct StandardPort {
    const char* name;
    std::uint8_t irq;
    std::uint16_t base;
};
constexpr StandardPort STANDARD_PORTS[] = {{"COM1", 4, 0x3F8}, {"COM2", 3, 0x2F8}};

// The line reader's state while one file is read.
struct ConfigReader {
    BufferedFile file;
    std::int16_t linesRead = 0;
    bool ended = false;
    bool bareLineFeeds = false;   // a line held a line feed: the file's lines do not end in CR LF
};

// The next line into `field`: trailing blanks cut, at most capacity - 1
// characters kept. -1 at the end of the file, with the field empty.
int readConfigLine(ConfigReader& reader, char* field, std::size_t capacity) {
    char line[LINE_BUFFER_SIZE];
    if (reader.ended || readTextLine(line, LINE_BUFFER_SIZE, &reader.file) == -1) {
        reader.ended = true;
        if (capacity > 0) field[0] = '\0';
        return -1;
    }
    ++reader.linesRead;
    if (std::strchr(line, '\n') != nullptr) reader.bareLineFeeds = true;
    stripTrailing(line, ' ');
    copyBounded(field, line, capacity);
    return 0;
}

std::int32_t readConfigLong(ConfigReader& reader) {
    char text[NUMBER_CAPACITY];
    readConfigLine(reader, text, sizeof text);
    // Nine characters hold no value beyond 32 bits.
    return static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
}

std::int16_t readConfigInt(ConfigReader& reader) {
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(readConfigLong(reader)) & 0xFFFF);
}

std::uint8_t readConfigBool(ConfigReader& reader) {
    return (static_cast<std::uint16_t>(readConfigInt(reader)) == BOOL_TRUE_BITS) ? 1 : 0;
}

std::uint16_t readConfigHex(ConfigReader& reader) {
    char text[NUMBER_CAPACITY];
    readConfigLine(reader, text, sizeof text);
    return parseHex(text);
}

char letterOf(std::int16_t value) {
    if (value == -1) return 'Y';
    if (value == 1) return 'A';
    return 'N';
}

void readLine(ConfigReader& reader, const ConfigLineInfo& info, QvxConfig& config) {
    void* field = info.field(config);
    switch (info.kind) {
        case ConfigKind::TEXT:
            readConfigLine(reader, static_cast<char*>(field), info.capacity);
            break;
        case ConfigKind::INT16:
            *static_cast<std::int16_t*>(field) = readConfigInt(reader);
            break;
        case ConfigKind::INT8:
            *static_cast<std::uint8_t*>(field) = static_cast<std::uint8_t>(readConfigInt(reader));
            break;
        case ConfigKind::LONG:
            *static_cast<std::int32_t*>(field) = readConfigLong(reader);
            break;
        case ConfigKind::BOOL:
            *static_cast<std::uint8_t*>(field) = readConfigBool(reader);
            break;
        case ConfigKind::HEX16:
            *static_cast<std::uint16_t*>(field) = readConfigHex(reader);
            break;
        case ConfigKind::LETTER:
            *static_cast<char*>(field) = letterOf(readConfigInt(reader));
            break;
    }
}

// The conversions a few lines get beyond their kind.
void finishLine(int line, QvxConfig& config) {
    switch (line) {
        case PORT_NAME_LINE:
            config.comPortName[PORT_NAME_KEPT] = '\0';
            break;
        case DOTTED_LINE:
            stripLeading(config.line96, '.');
            break;
        case PORT_OVERRIDE_AFTER_LINE:
            // The two standard ports are fixed whatever lines 158 and 159 say.
            for (const StandardPort& port : STANDARD_PORTS) {
                if (std::strcmp(config.comPortName, port.name) == 0) {
                    config.comIrq = port.irq;
                    config.comBase = port.base;
                }
            }
            break;
        case LAST_LINE:
            if (config.lastLineValue == 0) config.lastLineValue = LAST_LINE_DEFAULT;
            break;
        default:
            break;
    }
}

}  // namespace

std::uint16_t bitmapBytesFor(std::int32_t conferences) {
    constexpr std::int32_t MIN_BITMAP_BYTES = 5;
    const std::int32_t bytes = conferences <= 0 ? 0 : (conferences + 7) / 8;
    return static_cast<std::uint16_t>(bytes < MIN_BITMAP_BYTES ? MIN_BITMAP_BYTES : bytes);
}

std::uint8_t inputColorOf(std::uint8_t ansiCode, std::uint8_t bright) {
    constexpr char ANSI_TO_PC[] = "04261537";
    constexpr std::uint8_t FIRST_CODE = 30;
    constexpr std::uint8_t NORMAL_ATTRIBUTE = 7;
    constexpr std::uint8_t BRIGHT = 8;
    // A code outside 30-37 would index past the table; such a line gets the
    // normal attribute.
    std::uint8_t color = NORMAL_ATTRIBUTE;
    if (ansiCode >= FIRST_CODE && ansiCode < FIRST_CODE + 8) {
        color = static_cast<std::uint8_t>(ANSI_TO_PC[ansiCode - FIRST_CODE] - '0');
    }
    if (bright == 1) color = static_cast<std::uint8_t>(color + BRIGHT);
    return color;
}

std::uint8_t portNumberOf(const char* portName) {
    if (std::strncmp(portName, "COM", 3) != 0) return 0;
    const char digit = portName[3];
    return (digit >= '0' && digit <= '8') ? static_cast<std::uint8_t>(digit - '0') : 0;
}

void deriveConfigValues(QvxConfig& config) {
    config.conferenceCount = static_cast<std::int32_t>(config.highestConference) + 1;
    config.confBitmapBytes = bitmapBytesFor(config.conferenceCount);
    config.inputColor = inputColorOf(config.inputColorCode, config.inputColorBright);
    config.comPortNumber = portNumberOf(config.comPortName);
}

ConfigLoad readQvxConfigFile(const char* path, QvxConfig& config) {
    ConfigReader reader;
    if (openBufferedFile(path, OPEN_READ | OPEN_DENY_NONE, &reader.file) == -1) {
        return ConfigLoad::OPEN_FAILED;
    }
    ConfigLoad result = ConfigLoad::LOADED;
    readLine(reader, QVX_CONFIG_LINE_INFO[0], config);
    if (std::strstr(config.versionText, VERSION_MARK) == nullptr) {
        result = ConfigLoad::WRONG_VERSION;
    } else {
        for (int index = 1; index < QVX_CONFIG_LINES; ++index) {
            readLine(reader, QVX_CONFIG_LINE_INFO[index], config);
            finishLine(QVX_CONFIG_LINE_INFO[index].line, config);
        }
        deriveConfigValues(config);
        if (reader.bareLineFeeds) result = ConfigLoad::BARE_LINE_FEEDS;
    }
    config.linesRead = reader.linesRead;
    closeBufferedFile(&reader.file);
    return result;
}

void loadQvxConfig() {
    QvxConfig loaded;
    std::memcpy(loaded.qvxDatPath, qvxConfig.qvxDatPath, sizeof loaded.qvxDatPath);
    std::memcpy(loaded.hostDirPrefix, qvxConfig.hostDirPrefix, sizeof loaded.hostDirPrefix);
    if (loaded.qvxDatPath[0] == '\0') copyBounded(loaded.qvxDatPath, "QUORVEX.DAT", sizeof loaded.qvxDatPath);
    switch (readQvxConfigFile(loaded.qvxDatPath, loaded)) {
        case ConfigLoad::OPEN_FAILED:
            fatalExit(CONFIG_OPEN_FAILED_MESSAGE);
        case ConfigLoad::WRONG_VERSION:
            fatalExit(CONFIG_WRONG_VERSION_MESSAGE);
        case ConfigLoad::BARE_LINE_FEEDS:
            fatalExit(CONFIG_BARE_LINE_FEEDS_MESSAGE);
        case ConfigLoad::LOADED:
            break;
    }
    qvxConfig = loaded;
}

