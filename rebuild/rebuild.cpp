#include "rebuild/rebuild.h"

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "files/std_streams.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "platform/stop_signals.h"
#include "rebuild/conference_file.h"
#include "screen/console.h"
#include "terminal/output.h"

namespace {

constexpr std::uint8_t OPEN_READ_DENY_NONE = dos::open::READ | dos::open::DENY_NONE;
constexpr std::uint8_t OPEN_WRITE_DENY_ALL = dos::open::WRITE | dos::open::DENY_ALL;

constexpr const char* OPENING_CNAMES_FAILED = "\nError encountered opening CNAMES for writing!!!\n";
constexpr const char* WRITING_CNAMES_FAILED = "\nError encountered writing CNAMES!!!\n";
constexpr const char* QUORVEX_DAT_MISSING = "\nCould not find QUORVEX.DAT file!!!\a\n";
constexpr const char* QUORVEX_DAT_UNREADABLE = "\nError encountered reading QUORVEX.DAT!!!\n";

// The host's ways of asking a program to stop. Each ends the run as a failure
// through the exit actions, so that the unfinished CNAMES.$$$ goes.
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];
constexpr const char* STOPPED = "\nStopped by a signal: CNAMES left as it was!!!\n";

enum class Field : std::uint8_t { TRUTH, NUMBER, WORD, TEXT, BLANK };

struct CnamesLine {
    Field kind;
    std::uint16_t offset;
    std::uint8_t width;
};

// The 33 lines of a conference's CNAMES block, in the order the host reads them.
constexpr CnamesLine CNAMES_BLOCK[33] = {
    {Field::TEXT, 0, 14},    {Field::TRUTH, 15, 1},   {Field::TRUTH, 16, 1},   {Field::TRUTH, 17, 1},
    {Field::TRUTH, 18, 1},   {Field::TRUTH, 19, 1},   {Field::WORD, 22, 2},    {Field::WORD, 24, 2},
    {Field::NUMBER, 26, 1},  {Field::TEXT, 27, 32},   {Field::TEXT, 59, 32},   {Field::TEXT, 91, 32},
    {Field::TEXT, 123, 32},  {Field::NUMBER, 155, 1}, {Field::TEXT, 156, 29},  {Field::TEXT, 185, 26},
    {Field::NUMBER, 211, 1}, {Field::TEXT, 212, 29},  {Field::TEXT, 241, 26},  {Field::TRUTH, 14, 1},
    {Field::TEXT, 267, 29},  {Field::TEXT, 296, 33},  {Field::NUMBER, 20, 1},  {Field::TEXT, 329, 29},
    {Field::TEXT, 358, 33},  {Field::BLANK, 0, 0},    {Field::TEXT, 391, 29},  {Field::TEXT, 420, 33},
    {Field::BLANK, 0, 0},    {Field::TEXT, 453, 29},  {Field::TEXT, 482, 33},  {Field::BLANK, 0, 0},
    {Field::TEXT, 515, 33},
};

// "-32768", the widest number a field gives, and its NUL.
constexpr std::size_t NUMBER_TEXT_SIZE = 7;

struct RebuildState {
    char configLine[CONFIG_LINE_SIZE] = {};
    char flagText[NUMBER_TEXT_SIZE] = {};
    char wordText[NUMBER_TEXT_SIZE] = {};
    // The new CNAMES is written beside the old one and put in its place only
    // when every record was read and every byte written: a run that fails
    // half-way leaves the board its previous CNAMES.
    char temporaryPath[CONFERENCE_PATH_SIZE] = {};
    BufferedFile output;
    bool temporaryCreated = false;
    int claimHandle = -1;   // the old CNAMES, held deny-all while it is rebuilt
    bool replaced = false;  // the new CNAMES is in place: a stop from here on ends the run as done
};
RebuildState rebuildState;

ConferenceFile conferenceFile;

[[noreturn]] void failRun(const char* message) {
    writeStdout(message);
    pc::terminate(1);
}

// Runs at every exit: a temporary file still here means the run did not
// finish, so it goes and the old CNAMES stays.
void discardUnfinishedCnames() {
    if (rebuildState.output.handle > 0) {
        // What has not reached the disk is not written now: the file goes.
        rebuildState.output.flags &= static_cast<std::uint8_t>(~BF_DIRTY);
        closeBufferedFile(&rebuildState.output);
    }
    if (rebuildState.temporaryCreated) {
        dos::deleteFile(rebuildState.temporaryPath);
        rebuildState.temporaryCreated = false;
    }
    if (rebuildState.claimHandle > 0) {
        closeFile(rebuildState.claimHandle);
        rebuildState.claimHandle = -1;
    }
    // A run that fails at a record leaves the data file open behind it.
    closeConferenceFile(&conferenceFile, CONFERENCE_KEEP_OBJECT);
}

// Acted on at an interrupt window, in the main flow, where files may be
// closed and deleted: so also while a retry waits. Once the new CNAMES has
// taken the old one's place nothing is left to undo.
bool stopRun(int) {
    if (rebuildState.replaced) return true;
    failRun(STOPPED);
}

// "C:\QVX\CNAMES" -> "C:\QVX\CNAMES.$$$"; an extension of the last name is replaced.
void temporaryNameFor(const char* path, char* out, std::size_t size) {
    std::snprintf(out, size, "%s", path);
    char* name = out;
    for (char* p = out; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    }
    if (char* dot = std::strrchr(name, '.'); dot != nullptr && dot != name) {
        *dot = '\0';
    }
    const std::size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, ".$$$");
}

// A record byte or word (-32768 to 32767) in decimal at `out`, with no NUL;
// returns its end. A large board formats seven of these per conference, so
// the digits go straight to their place rather than through a text and its
// length.
char* appendDecimal(char* out, std::int32_t value) {
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[NUMBER_TEXT_SIZE];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

char* appendFlagByte(char* out, std::uint8_t value, int truthSwitch) {
    const int number = static_cast<std::int8_t>(value);
    return appendDecimal(out, number == 1 && truthSwitch == 1 ? -1 : number);
}

// Longest block: every text field full, every number at its widest.
constexpr std::size_t BLOCK_CAPACITY = 33 * (33 + 2) + 1;

// A conference's 33 lines, each ended by CR LF, formatted into one block so
// that the buffered file takes them in one call: on a large board the calls,
// not the disk, would otherwise set the pace.
std::uint16_t formatBlock(const std::uint8_t* record, char* block) {
    char* out = block;
    for (const CnamesLine& line : CNAMES_BLOCK) {
        const std::uint8_t* field = record + line.offset;
        switch (line.kind) {
            case Field::TRUTH: out = appendFlagByte(out, field[0], 1); break;
            case Field::NUMBER: out = appendFlagByte(out, field[0], 0); break;
            case Field::WORD: out = appendDecimal(out, static_cast<std::int16_t>(field[0] | (field[1] << 8))); break;
            case Field::TEXT: {
                const std::size_t length = strnlen(reinterpret_cast<const char*>(field), line.width);
                std::memcpy(out, field, length);
                out += length;
                break;
            }
            case Field::BLANK: *out++ = ' '; break;
        }
        *out++ = '\r';
        *out++ = '\n';
    }
    return static_cast<std::uint16_t>(out - block);
}

// The DOS C library's text-mode fgets: at most size - 1 characters, up to
// and including a line feed; CR LF reads as LF and Ctrl-Z ends the file.
struct TextReader {
    int handle = -1;
    std::uint8_t buffer[512];
    int filled = 0;
    int position = 0;
    bool ended = false;
    bool failed = false;   // a read failed: what was read is not the whole file

    int next() {
        if (ended) return -1;
        if (position == filled) {
            // Retried while another node holds the file, reported when given up.
            const std::int32_t got = checkedRead(handle, buffer, sizeof buffer);
            if (got <= 0) {
                ended = true;
                failed = got < 0;
                return -1;
            }
            filled = got;
            position = 0;
        }
        const int c = buffer[position++];
        if (c == dos::END_OF_FILE_MARK) {
            ended = true;
            return -1;
        }
        return c;
    }
    int peek() {
        const int c = next();
        if (c >= 0) --position;
        return c;
    }
    bool getLine(char* out, int size) {
        int length = 0;
        while (length < size - 1) {
            int c = next();
            if (c < 0) break;
            if (c == '\r' && peek() == '\n') c = next();
            out[length++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (length == 0) return false;
        out[length] = '\0';
        return true;
    }
};

}  // namespace

const char* lookupConfigLine(int lineNumber, const char* path) {
    TextReader reader;
    reader.handle = openFile(path, OPEN_READ_DENY_NONE);
    if (reader.handle < 0) {
        failRun(QUORVEX_DAT_MISSING);
    }
    // A FIFO would hold the run for ever, a device feed it nothing: 4400h
    // tells them from a file on a disk, as a DOS program asks.
    if (dos::isDeviceHandle(reader.handle)) {
        closeFile(reader.handle);
        writeStderr("\nQUORVEX.DAT is a device or a pipe, not a file\n");
        failRun(QUORVEX_DAT_MISSING);
    }
    // Each lookup starts empty, so that one never answers with the line an
    // earlier lookup found.
    rebuildState.configLine[0] = '\0';
    char line[CONFIG_LINE_SIZE];
    int count = 0;
    for (; count < lineNumber && reader.getLine(line, CONFIG_LINE_SIZE); ++count) {
        std::memcpy(rebuildState.configLine, line, sizeof line);
    }
    closeFile(reader.handle);
    // A read that failed half-way would pass off an earlier line as the one
    // asked for: line 108 read as line 31's path is conference 0 only, and a
    // CNAMES of one conference would replace the board's. So would a file
    // that ends before the line: its last line (line 30, the caller log's
    // path) taken as CNAMES would be rebuilt over the caller log.
    if (reader.failed || count < lineNumber) {
        failRun(QUORVEX_DAT_UNREADABLE);
    }
    if (char* lineFeed = std::strchr(rebuildState.configLine, '\n'); lineFeed != nullptr) {
        *lineFeed = '\0';
    }
    return rebuildState.configLine;
}

const char* formatFlagByte(std::uint8_t value, int truthSwitch) {
    *appendFlagByte(rebuildState.flagText, value, truthSwitch) = '\0';
    return rebuildState.flagText;
}

const char* formatWord(std::uint16_t value) {
    *appendDecimal(rebuildState.wordText, static_cast<std::int16_t>(value)) = '\0';
    return rebuildState.wordText;
}

std::int32_t parseConfigNumber(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 0x80000000LL) value = 0x80000000LL;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<std::int32_t>(value);
}

// A drive setting that is there but empty maps its drive to nothing; say so
// rather than report every path on it as missing.
void refuseEmptyDriveSettings() {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const char name[] = {'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
        const char* value = pc::setting(name);
        if (value != nullptr && *value == '\0') {
            char message[64];
            std::snprintf(message, sizeof message, "\nDOS_DRIVE_%c is set but empty!!!\n", letter);
            failRun(message);
        }
    }
}

// The last steps of the replace are DOS calls of their own, outside the
// file layer: their failure gets the same error line as a failed write, so
// that the sysop learns why CNAMES was not replaced.
void reportReplaceFailure(const char* cnamesPath) {
    captureFileError();
    reportFileError(cnamesPath, "Writing", 0);
}

// Create the temporary only where nothing of that name is: a file or link
// planted there is never opened or followed. What a killed run left (or a
// link someone planted) is removed first; DOS's delete takes a link itself,
// never what it points at.
int createTemporary() {
    dos::deleteFile(rebuildState.temporaryPath);
    if (openBufferedFile(rebuildState.temporaryPath, OPEN_CREATE_NEW | OPEN_WRITE, &rebuildState.output) == -1) {
        return -1;
    }
    rebuildState.temporaryCreated = true;
    return 0;
}

int runRebuild(int argc, char** argv) {
    char datPath[COMMAND_PATH_SIZE] = {};
    if (argc > 1) {
        // A cut path would name another file (".../QUORVEX.DAT.bak" read as
        // ".../QUORVEX.DAT"): refuse what does not fit.
        if (std::strlen(argv[1]) >= sizeof datPath) {
            failRun("\nPath of QUORVEX.DAT is longer than 159 characters!!!\n");
        }
        std::snprintf(datPath, sizeof datPath, "%s", argv[1]);
    }
    refuseEmptyDriveSettings();
    pc::registerExitAction(discardUnfinishedCnames);
    // Signals the host already ignores for us (nohup) stay ignored.
    pc::watchStopSignals(STOP_SIGNALS, STOP_SIGNAL_COUNT, stopRun);

    char cnamesPath[CONFIG_LINE_SIZE];
    std::snprintf(cnamesPath, sizeof cnamesPath, "%s", lookupConfigLine(CNAMES_LINE_NUMBER, datPath));
    char dataPath[CONFERENCE_PATH_SIZE];
    std::snprintf(dataPath, sizeof dataPath, "%s.@@@", cnamesPath);

    openConferenceFile(&conferenceFile, dataPath);

    const std::int32_t highest = parseConfigNumber(lookupConfigLine(HIGHEST_CONFERENCE_LINE_NUMBER, datPath));
    if (highest > HIGHEST_CONFERENCE_LIMIT) {
        // Conference numbers are 16 bits: the loop could never reach the end.
        failRun("\nHighest conference number in QUORVEX.DAT is above 65534!!!\n");
    }

    initConsole();

    // CNAMES on a device ("PRN", "NUL:") would send the board's names to the
    // printer or nowhere, and the replace would put a file where the device was.
    if (!dos::deviceName(cnamesPath).empty()) {
        writeStderr("\nThe CNAMES path in QUORVEX.DAT names a device, not a file\n");
        failRun(OPENING_CNAMES_FAILED);
    }
    // Hold the old CNAMES while the new one is written, as writing it in place
    // would: a node that has it open makes us wait (and retry), and a CNAMES
    // we may not write is refused before anything is built.
    std::string existing;
    if (dos::mapPath(cnamesPath, true, existing) != 0) {
        // Wildcards, a name of dots: nothing DOS could create, so nothing is built.
        writeStderr("\nThe CNAMES path in QUORVEX.DAT is not a name DOS can create\n");
        failRun(OPENING_CNAMES_FAILED);
    }
    if (dos::mapPath(cnamesPath, false, existing) == 0) {
        rebuildState.claimHandle = checkedOpen(cnamesPath, OPEN_WRITE_DENY_ALL);
        if (rebuildState.claimHandle < 0) {
            failRun(OPENING_CNAMES_FAILED);
        }
    }
    temporaryNameFor(cnamesPath, rebuildState.temporaryPath, sizeof rebuildState.temporaryPath);
    BufferedFile* output = &rebuildState.output;
    if (createTemporary() == -1) {
        failRun(OPENING_CNAMES_FAILED);
    }
    if (setFileBufferSize(output, CNAMES_BUFFER_SIZE) == -1) {
        failRun(OPENING_CNAMES_FAILED);
    }

    writeStdout("Creating new CNAMES file...");

    ConferenceRecord spare;
    char block[BLOCK_CAPACITY];
    int progress = 0;
    for (std::uint16_t conference = 0; static_cast<std::int32_t>(conference) < highest + 1; ++conference) {
        const std::uint8_t* record = conferenceBytes(&conferenceFile, conference, &spare);
        if (progress > PROGRESS_CADENCE - 1) {
            progress = 1;
            printText("*");
        } else {
            ++progress;
        }
        if (writeBytes(block, formatBlock(record, block), output) != 0) {
            // Reported once by the file layer; the buffer that did not fit is
            // not written again (the exit action drops the temporary).
            failRun(WRITING_CNAMES_FAILED);
        }
    }

    // The flush writes the last block and commits the file to the disk
    // before it may take the old CNAMES's place. The new CNAMES is another
    // file: it takes the old one's owner and mode, so the board's user can
    // still read what root rebuilt; other hard links of the old CNAMES keep
    // the old text (the replace is atomic, never a write in place).
    bool written = flushBufferedFile(output) == 0;
    if (written && rebuildState.claimHandle > 0) {
        written = dos::takeHostOwnership(output->handle, cnamesPath) == 0;
        if (!written) reportReplaceFailure(cnamesPath);
    }
    closeBufferedFile(output);
    closeConferenceFile(&conferenceFile, CONFERENCE_KEEP_OBJECT);
    if (written) {
        if (dos::replaceFile(rebuildState.temporaryPath, cnamesPath) == 0) {
            rebuildState.temporaryCreated = false;
            rebuildState.replaced = true;
        } else {
            reportReplaceFailure(cnamesPath);
            written = false;
        }
    }
    if (!written) {
        failRun(WRITING_CNAMES_FAILED);
    }
    writeStdout("Created!");
    discardUnfinishedCnames();
    return 0;
}

void resetRebuildState() {
    rebuildState = RebuildState{};
    conferenceFile = ConferenceFile{};
}
