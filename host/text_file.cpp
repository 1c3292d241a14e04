/*
 * Shows a text file to the caller line by line, choosing among variants of its name by security
 * level, graphics and language. displayTextFile resolves a copy of the name and hands it to
 * showTextFile, which prints each line or, for a '%' line naming an existing file, calls itself
 * for that file. A name that resolves to nothing comes back empty, so callers test its first
 * character. textFileState.depth bounds the nesting, including the way through showQvxText, whose
 * records can name text files too.
 */
#include "host/text_file.h"

#include <cstring>

#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/macros.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "terminal/output.h"
#include "util/program_state.h"
#include "util/text_edit.h"

PROGRAM_STATE(TextFileState, textFileState);

namespace {

inline constexpr std::size_t SUFFIX_SIZE = 8;
inline constexpr int BASE_LENGTH = 8;
inline constexpr int EXTENSION_LENGTH = 3;
inline constexpr int NAME_LENGTH = 12;


// A '%' line names a file to show in its place when the rest of the line is
// the name of one that exists; `name` gets the variant found.
bool namesFile(const char* line, char (&name)[TEXT_NAME_SIZE]) {
    if (line[0] != '%' || line[1] == '\0') return false;
    // A name too long for the buffer is refused, not cut, since a cut name could match another
    // file. The line is then printed as ordinary text.
    if (std::strlen(line + 1) >= sizeof name) return false;
    copyBounded(name, line + 1, sizeof name);
    resolveTextFile(name, VARIANT_ALL);
    return name[0] != '\0';
}

// Counts one level for as long as the object lives, so each return or break out of its scope
// counts back down.
struct Depth {
    Depth() { ++textFileState.depth; }
    ~Depth() { --textFileState.depth; }
};

}  // namespace

// Checks the DOS 8.3 form of the last path component: at most 8 characters before the first dot
// and 3 after it. "C:MENU" is judged as "MENU"; a path ending in a backslash has an empty name and
// fails.
int isValidFileName(const char* path) {
    const char* name = std::strrchr(path, '\\');
    if (name != nullptr) {
        ++name;
    } else {
        name = path;
        if (name[0] != '\0' && name[1] == ':') name += 2;
    }
    const std::size_t length = std::strlen(name);
    if (length < 1 || length > NAME_LENGTH) return 0;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return length <= BASE_LENGTH ? 1 : 0;
    const std::size_t before = static_cast<std::size_t>(dot - name);
    return before <= BASE_LENGTH && length - before - 1 <= EXTENSION_LENGTH ? 1 : 0;
}

// Tries the most specific name first and writes the first one that exists back into `name`, which
// must hold TEXT_NAME_SIZE bytes. With "10", "G" and no language, MENU is tried as MENU10G,
// MENU10, MENUG and last as MENU itself. If none exists, `name` becomes empty.
void tryNameVariants(char* name, const char* security, const char* graphics, const char* language) {
    struct Candidate {
        const char* s;
        const char* g;
        const char* l;
    };
    const Candidate order[] = {
        {security, graphics, language}, {security, "", language}, {security, graphics, ""}, {security, "", ""},
        {"", graphics, language},       {"", "", language},       {"", graphics, ""},
    };
    // Row by row the parts that `order` uses, so the two tables must change together. A row that
    // uses an empty part is skipped, as it would only repeat a less specific name.
    const bool used[][3] = {{1, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 0, 0}, {0, 1, 1}, {0, 0, 1}, {0, 1, 0}};
    const char* parts[3] = {security, graphics, language};
    char candidate[TEXT_NAME_SIZE];
    for (std::size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        bool complete = true;
        for (int k = 0; k < 3; ++k) {
            if (used[i][k] && parts[k][0] == '\0') complete = false;
        }
        if (!complete) continue;
        if (concatStrings(candidate, sizeof candidate, name, order[i].s, order[i].g, order[i].l) == 0) continue;
        // Suffixes can push a name past 8 characters: WELCOME1 with "G" has 9, so that variant is
        // passed over.
        if (isValidFileName(candidate) == 0) continue;
        if (fileExists(candidate)) {
            copyBounded(name, candidate, TEXT_NAME_SIZE);
            return;
        }
    }
    if (!fileExists(name)) name[0] = '\0';
}

void resolveTextFile(char* name, std::uint16_t flags) {
    stripTrailing(name, ' ');
    if (name[0] == '\0') return;
    // A name with a dot is taken as it stands, with no variants: it either exists or is emptied.
    if (std::strchr(name, '.') != nullptr) {
        if (!fileExists(name)) name[0] = '\0';
        return;
    }
    // A part not asked for or not available stays empty, which makes tryNameVariants leave out the
    // variants that need it.
    char security[SUFFIX_SIZE] = {};
    char graphics[SUFFIX_SIZE] = {};
    char language[SUFFIX_SIZE] = {};
    if ((flags & VARIANT_SECURITY) != 0) intToText(security, doorUser.securityLevel, sizeof security);
    if ((flags & VARIANT_GRAPHICS) != 0 && doorState.graphicsMode != 0) copyBounded(graphics, "G", sizeof graphics);
    // The language part brings its own dot and so becomes the file extension, which is why it is
    // joined last.
    if ((flags & VARIANT_LANGUAGE) != 0 && qvxSys.languageExt[0] == '.') {
        copyBounded(language, qvxSys.languageExt, sizeof language);
    }
    tryNameVariants(name, security, graphics, language);
}

namespace {

// A text file found (its variant resolved and known to exist) shown line by
// line, the files its '%' lines name in their places.
int showTextFile(const char* resolved) {
    BufferedFile file;
    if (openBufferedFile(resolved, OPEN_READ | OPEN_DENY_NONE, &file) < 0) return TEXT_NOT_FOUND;
    setInputColor();
    doorState.allowAbort = 1;
    doorState.outputAborted = 0;
    int result = TEXT_SHOWN;
    char line[TEXT_LINE_SIZE];
    for (;;) {
        bool ended = false;
        const int read = readTextLine(line, sizeof line, &file, &ended);
        if (read < 0) break;
        char inner[TEXT_NAME_SIZE];
        // At the depth limit a '%' line is printed as text instead of being opened, so a file that
        // names itself comes to an end.
        if (textFileState.depth < MAX_TEXT_FILE_DEPTH && namesFile(line, inner)) {
            // The inner file clears the abort when it ends; a No given there
            // stops this file too. namesFile found it, variant and all: it is
            // neither searched for nor looked up again.
            const Depth innerDepth;
            if (showTextFile(inner) == TEXT_STOPPED) {
                result = TEXT_STOPPED;
                break;
            }
        } else {
            // A piece read without its line end goes out bare, so that what follows continues on
            // the same row.
            if (!ended) {
                printWithMacros(line);
            } else {
                printWithMacrosThen(line, "\r\n");
                lineEnded();
            }
        }
        if (doorState.outputAborted != 0) {
            result = TEXT_STOPPED;
            break;
        }
    }
    // The end of the file, a read error and a stop all leave the loop by break, so the file is
    // closed and the output flags are reset on each of these ways out.
    closeBufferedFile(&file);
    doorState.allowAbort = 1;
    resetOutputFlags();
    return result;
}

}  // namespace

int displayTextFile(const char* name, std::uint16_t flags) {
    const Depth depth;
    // Tested before the missing-file message below. That message is a record which could itself
    // name a missing file, and this limit ends such a circle.
    if (textFileState.depth > MAX_TEXT_FILE_DEPTH) return TEXT_NOT_FOUND;
    char resolved[TEXT_NAME_SIZE];
    copyBounded(resolved, name, sizeof resolved);
    resolveTextFile(resolved, flags);
    if (resolved[0] == '\0') {
        // The message goes only to the user with record number 1; other callers see nothing.
        if (name[0] != '\0' && qvxSys.userRecordNumber == 1) {
            // Filled before the record is shown, because readQvxText puts it in place of
            // "@OPTEXT@". The name as given is used, since the resolved copy is empty by now.
            copyBounded(qvxTextState.opText, name, OP_TEXT_SIZE);
            showQvxText(RECORD_FILE_MISSING, SHOW_BEEP | SHOW_NEWLINE_AFTER | SHOW_LOG_INDENTED);
        }
        return TEXT_NOT_FOUND;
    }
    return showTextFile(resolved);
}
