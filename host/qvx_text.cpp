// QVXTEXT prompt records. Each record is 80 bytes: a colour digit and 79
// bytes of text, blank-padded, with '~' standing for a blank.
#include "host/qvx_text.h"

#include <cstring>
#include <string_view>

#include "door/door_exit.h"
#include "door/program_state.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/caller_log.h"
#include "host/macros.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/text_file.h"
#include "platform/dos.h"
#include "terminal/output.h"
#include "util/text_edit.h"

PROGRAM_STATE(QvxTextState, qvxTextState);

namespace {

inline constexpr std::size_t PATH_SIZE = 128;
inline constexpr std::size_t MESSAGE_SIZE = PATH_SIZE + 64;
inline constexpr std::uint8_t LOCAL_PATH_ATTRIBUTE = 0x0E;

[[noreturn]] void refuse(const char* path, const char* why) {
    char message[MESSAGE_SIZE];
    concatStrings(message, sizeof message, path, why);
    fatalExit(message);
}

void emptyRecord(char* buffer) { std::memset(buffer, 0, QVX_TEXT_BUFFER_SIZE); }

// The prompt file of `extension` opened and checked: its handle, or -1 with
// the words of the refusal in `why`. `path` gets its name.
int openCheckedQvxText(const char* extension, char* path, std::size_t pathSize, const char*& why) {
    why = " is unavailable!";
    if (concatStrings(path, pathSize, qvxConfig.qvxTextDir, "QVXTEXT", extension) == 0) {
        // A directory too long for a DOS path cannot name the file.
        concatStrings(path, pathSize, "QVXTEXT", extension);
        return -1;
    }
    const int handle = openFile(path, dos::open::READ | dos::open::DENY_NONE);
    if (handle < 0) return -1;
    char record[QVX_TEXT_RECORD_SIZE];
    const std::int32_t got = readFile(handle, record, QVX_TEXT_RECORD_SIZE);
    const std::string_view text(record + 1, got > 1 ? static_cast<std::size_t>(got - 1) : 0);
    if (text.find(QVX_TEXT_VERSION) == std::string_view::npos) {
        why = " is the wrong version!   Run PROMPTUP to convert it.";
    } else if (seekFile(handle, 0, dos::seek::FROM_END) < QVX_TEXT_MIN_SIZE) {
        why = " needs to be upgraded!  Run PROMPTUP.";
    } else {
        why = nullptr;
        return handle;
    }
    closeFile(handle);
    return -1;
}

}  // namespace

int openQvxText(const char* extension) {
    copyBounded(qvxSys.languageExt, extension == nullptr ? "" : extension, LANGUAGE_EXT_SIZE);
    char path[PATH_SIZE];
    const char* why = nullptr;
    const int handle = openCheckedQvxText(qvxSys.languageExt, path, sizeof path, why);
    if (handle < 0) refuse(path, why);
    closeQvxText();
    qvxTextState.qvxTextHandle = handle;
    return 0;
}

const char* qvxTextRefusal(const char* extension, char* path, std::size_t pathSize) {
    char bounded[LANGUAGE_EXT_SIZE];
    copyBounded(bounded, extension == nullptr ? "" : extension, sizeof bounded);
    const char* why = nullptr;
    const int handle = openCheckedQvxText(bounded, path, pathSize, why);
    if (handle >= 0) closeFile(handle);
    return why;
}

void closeQvxText() {
    if (qvxTextState.qvxTextHandle > 0) closeFile(qvxTextState.qvxTextHandle);
    qvxTextState.qvxTextHandle = 0;
}

void replaceChars(char* text, char from, char to) {
    for (; *text != '\0'; ++text) {
        if (*text == from) *text = to;
    }
}

void prepareQvxText(std::uint16_t record, char* buffer) {
    const auto digit = static_cast<std::uint8_t>(buffer[0]);
    buffer[0] = static_cast<char>(digit >= '0' && digit <= '9' ? QVXTEXT_COLORS[digit - '0'] : 0);
    buffer[QVX_TEXT_RECORD_SIZE] = '\0';
    char* text = buffer + 1;
    stripTrailing(text, ' ');
    replaceChars(text, '~', ' ');
    if (record == RECORD_LOCAL_DOWNLOAD_PATH) {
        copyBounded(text, "Local Download Path", QVX_TEXT_COLUMNS + 1);
        buffer[0] = static_cast<char>(LOCAL_PATH_ATTRIBUTE);
    } else if (record == RECORD_LOCAL_UPLOAD_PATH) {
        copyBounded(text, "Local Upload Path or Filename", QVX_TEXT_COLUMNS + 1);
        buffer[0] = static_cast<char>(LOCAL_PATH_ATTRIBUTE);
    }
}

void readQvxText(std::uint16_t record, char* buffer) {
    emptyRecord(buffer);
    if (qvxTextState.qvxTextHandle <= 0 || record > LAST_QVX_TEXT_RECORD || qvxTextState.reading != 0) return;
    qvxTextState.reading = 1;
    const auto offset = static_cast<std::uint16_t>(record * QVX_TEXT_RECORD_SIZE);
    std::int32_t got = -1;
    if (seekFile(qvxTextState.qvxTextHandle, offset, dos::seek::FROM_START) == offset) {
        std::memset(buffer, ' ', QVX_TEXT_RECORD_SIZE);
        got = checkedRead(qvxTextState.qvxTextHandle, buffer, QVX_TEXT_RECORD_SIZE);
    }
    qvxTextState.reading = 0;
    if (got <= 0) {
        emptyRecord(buffer);
        return;
    }
    prepareQvxText(record, buffer);
    replaceFirst(buffer + 1, "@OPTEXT@", qvxTextState.opText, QVX_TEXT_COLUMNS + 1);
}

void showQvxText(std::uint16_t record, std::uint16_t flags) {
    char buffer[QVX_TEXT_BUFFER_SIZE];
    readQvxText(record, buffer);
    const auto attribute = static_cast<std::uint8_t>(buffer[0]);
    char* text = buffer + 1;
    if ((flags & SHOW_BEEP) != 0) ringBell();
    if ((flags & SHOW_NEWLINE_BEFORE) != 0) printNewline();
    const bool colored = doorState.graphicsMode != 0 && attribute != 0;
    if (colored) setColor(attribute);
    char* first = text;
    while (*first == ' ') ++first;
    if (*first == '%') {
        char* cut = first + 1 + std::strcspn(first + 1, " +");
        const char kept = *cut;
        *cut = '\0';
        displayTextFile(first + 1, VARIANT_ALL);
        if (kept == ' ') {
            if (colored) setColor(attribute);
            printWithMacros(cut + 1);
        }
        *cut = kept;
    } else {
        printWithMacros(text);
    }
    if ((flags & SHOW_NEWLINE_AFTER) != 0) printNewline();
    if ((flags & SHOW_EXTRA_NEWLINE) != 0) printNewline();
    if ((flags & SHOW_LOG_INDENTED) != 0) {
        writeCallerLog(text, 1);
    } else if ((flags & SHOW_LOG) != 0) {
        writeCallerLog(text, 0);
    }
}

void eraseQvxText(std::uint16_t record) {
    char buffer[QVX_TEXT_BUFFER_SIZE];
    readQvxText(record, buffer);
    // Up to 79 characters and one more blank: 80 blanks and the NUL, one byte
    // more than the record buffer holds after its attribute byte.
    char blanks[QVX_TEXT_COLUMNS + 2];
    const std::size_t length = std::strlen(buffer + 1) + 1;
    std::memset(blanks, ' ', length);
    blanks[length] = '\0';
    printText(blanks);
}

int showInputHelp(std::uint16_t kind) {
    if (kind == 0) return 0;
    const std::uint8_t paging = doorState.pagingOn;
    setPaging(PAGING_UNLESS_NONSTOP);
    if (kind == 1) {
        showQvxText(RECORD_INPUT_HELP_FIRST, SHOW_NEWLINE_BEFORE | SHOW_NEWLINE_AFTER);
        for (std::uint16_t r = RECORD_INPUT_HELP_FIRST + 1; r <= RECORD_INPUT_HELP_LAST; ++r) {
            showQvxText(r, SHOW_NEWLINE_AFTER);
        }
    } else {
        setPaging(PAGING_FORCE_ON);
        helpHook(kind);
    }
    doorState.pagingOn = paging;
    return 0;
}
