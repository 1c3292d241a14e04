// The caller log. Every node appends fixed 64-byte lines to it, so a line is
// always found at a multiple of 64 whatever the other nodes wrote.
//
// Nodes that share one log (the host numbers no logs) each write at the end
// of the file as it is when they write, not where it was when they opened
// it: before every line the log's current length is taken, rounded down to a
// whole line (a partial line left by a cut-short write is overwritten), and
// that line's 64 bytes are locked through DOS (INT 21h 5Ch) while the line
// goes in. A node that finds after locking that another node has just
// appended the line tries again at the new end, so two nodes never write
// into the same line. A node that finds the line locked waits for it: it
// tries again after a pause drawn at random and growing to about half a
// second, so that nodes refused at one moment do not all come back at the
// next one (where one would win and the others lose again), for as long as
// line 92 of QUORVEX.DAT gives a file operation. Each try is one lock call:
// the lock itself, never a question about who holds it first (on a network
// drive every lock call is a round trip to the server). A line that still
// cannot be placed is reported as a file error, never dropped unsaid. The
// file holds nothing but the lines; the locks leave no trace in it.
#include "host/caller_log.h"

#include <cstdio>
#include <cstring>

#include "door/door_exit.h"
#include "door/program_state.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "comm/tick_timer.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "terminal/door_state.h"
#include "terminal/output.h"

PROGRAM_STATE(CallerLogState, callerLogState);

namespace {

// Written in place by every node: never through a link planted in the log's
// place (a link to a short file had it overwritten from its start), nor into
// a FIFO or a device node.
inline constexpr std::uint8_t LOG_OPEN_MODE = dos::open::READ_WRITE | dos::open::DENY_NONE | dos::open::FILE_ONLY;
inline constexpr const char* WORD_OPENING = "Opening";
inline constexpr const char* WORD_WRITING = "Writing";
// Times in a row a node may find that another node has just appended the
// line it locked, before it waits as for a locked line.
inline constexpr int MAX_LINES_MOVED = 64;
// The pauses of a line waiting for a lock: at random from 1 tick up to a
// ceiling that doubles from 1 to 9 ticks (about half a second).
inline constexpr std::int16_t FIRST_PAUSE_CEILING = 1;
inline constexpr std::int16_t LAST_PAUSE_CEILING = 9;
// A line waits for a held lock at least as long as the quick retries of the
// file layer would have tried (eight, 4 ticks apart).
inline constexpr std::int32_t MIN_LOCK_WAIT_TICKS = 8 * 4;
inline constexpr int OPEN_MESSAGE_SIZE = 40 + CALLER_LOG_NAME_SIZE;

enum class Placed { FAILED, UNLOCKED, LOCKED };

// Where the next line goes: the end of the last whole line. -1 when the
// length cannot be had (the failure is in FileError).
std::int64_t nextLineStart(int handle) {
    const std::int32_t length = seekFile(handle, 0, dos::seek::FROM_END);
    if (length < 0) {
        captureFileError();
        return -1;
    }
    return length - length % CALLER_LOG_LINE;
}

// What DOS reports for a region another open holds: retried after a pause.
void noteLineTaken() {
    fileError.code = dos::error::LOCK_VIOLATION;
    fileError.errorClass = dos::errclass::LOCKED;
    fileError.action = dos::action::DELAYED_RETRY;
    fileError.locus = dos::locus::BLOCK_DEVICE;
}

bool seekTo(int handle, std::uint32_t at) {
    if (seekFile(handle, static_cast<std::int32_t>(at), dos::seek::FROM_START) >= 0) return true;
    captureFileError();
    return false;
}

// The next pause, 1 to `ceiling` ticks (xorshift, seeded per process).
std::int16_t randomPause(std::int16_t ceiling) {
    std::uint32_t x = callerLogState.jitter != 0 ? callerLogState.jitter : (pc::processSeed() | 1u);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    callerLogState.jitter = x;
    return static_cast<std::int16_t>(1 + x % static_cast<std::uint32_t>(ceiling));
}

// Waiting for the line another node has locked: false once the wait is over
// (reported as the lock violation it met).
bool waitForLine(bool& waiting, std::int16_t& ceiling) {
    if (!waiting) {
        waiting = true;
        const std::int32_t ticks = secondsToTicks(static_cast<std::int32_t>(qvxConfig.fileRetrySeconds));
        startTimer(TIMER_LOG_LOCK, ticks > MIN_LOCK_WAIT_TICKS ? ticks : MIN_LOCK_WAIT_TICKS);
    } else if (timerRemaining(TIMER_LOG_LOCK) < 0) {
        reportFileError(callerLogState.callerLogName, WORD_WRITING, 0);
        return false;
    }
    delayTicks(randomPause(ceiling));
    ceiling = static_cast<std::int16_t>(ceiling * 2 < LAST_PAUSE_CEILING ? ceiling * 2 : LAST_PAUSE_CEILING);
    return true;
}

// Lock the line at the end of the log and put the file position at its
// start. A line another node holds is waited for; any other failure goes
// through the retry policy of every file operation.
Placed placeLine(int handle, std::uint32_t& at) {
    int attempt = 0;
    int moved = 0;
    bool waiting = false;
    std::int16_t ceiling = FIRST_PAUSE_CEILING;
    for (;;) {
        const std::int64_t start = nextLineStart(handle);
        at = static_cast<std::uint32_t>(start);
        if (start >= 0 && callerLogState.noRegionLocks != 0) {
            if (seekTo(handle, at)) return Placed::UNLOCKED;
        } else if (start >= 0 && dos::lockRegion(handle, at, CALLER_LOG_LINE) == 0) {
            const std::int64_t now = nextLineStart(handle);
            if (now == start && seekTo(handle, at)) return Placed::LOCKED;
            dos::unlockRegion(handle, at, CALLER_LOG_LINE);
            if (now >= 0 && now != start) {
                if (++moved < MAX_LINES_MOVED) continue;   // another node has just appended it
                moved = 0;
                noteLineTaken();
            }
        } else if (start >= 0) {
            captureFileError();
            if (fileError.code == dos::error::INVALID_FUNCTION) {
                // No SHARE: DOS cannot lock here, so lines go in unlocked, as
                // any DOS program writes without it.
                callerLogState.noRegionLocks = 1;
                continue;
            }
        }
        if (fileError.code == dos::error::LOCK_VIOLATION) {
            if (!waitForLine(waiting, ceiling)) return Placed::FAILED;
            continue;
        }
        attempt = retryFileOperation(attempt, callerLogState.callerLogName, WORD_WRITING);
        if (attempt == -1) return Placed::FAILED;
    }
}

// With `callerLogCommit` the line goes through a duplicate of the handle,
// whose close makes DOS write the line and the file's size to the disk. A
// close on the host writes nothing to the disk, so the copy is committed
// (fsync) before it closes.
int writeThrough(int handle, const char* line) {
    if (qvxConfig.callerLogCommit != 0) {
        const int copy = duplicateHandle(handle);
        if (copy >= 0) {
            const int result = checkedWrite(copy, line, CALLER_LOG_LINE);
            commitFile(copy);   // as a close's flush, its failure fails no line
            closeFile(copy);
            return result;
        }
    }
    return checkedWrite(handle, line, CALLER_LOG_LINE);
}

void copyToPrinter(const char* line) {
    if (qvxSys.printerOn == 0 || doorState.printerHandle == 0) return;
    if (printerWrite(line, CALLER_LOG_LINE) != 0) qvxSys.printerOn = 0;
}

// Only a log that is not there is created. One that is there but would not
// open belongs to the other nodes as well: creating it anew would empty it of
// every node's lines. Two nodes may find it missing at once; the one whose
// create finds the file made opens it instead, and
// an open refused while another node holds the file (its create handle, a
// moment) is tried again like any file another node holds.
int openOrCreate(const char* name) {
    int attempt = 0;
    for (;;) {
        int handle = openFile(name, LOG_OPEN_MODE);
        if (handle < 0 && fileError.code == dos::error::FILE_NOT_FOUND) {
            // Made only if still not there (create-new): an open that said
            // "not found" of a log that is there (a network drive's passing
            // error) must not truncate it. The log is then opened as always,
            // shared, whoever made it.
            const int created = createNewFile(name, 0);
            if (created >= 0) closeFile(created);
            if (created >= 0 || fileError.code == dos::error::FILE_EXISTS) handle = openFile(name, LOG_OPEN_MODE);
        }
        if (handle >= 0) return handle;
        attempt = retryFileOperation(attempt, name, WORD_OPENING);
        if (attempt == -1) return -1;
    }
}

}  // namespace

void buildCallerLogName(char* name, int size) {
    if (size <= 0) return;
    if (qvxConfig.useNodeNumber != 0) {
        std::snprintf(name, static_cast<std::size_t>(size), "%s%d", qvxConfig.callerLogPath, qvxConfig.nodeNumber);
    } else {
        std::snprintf(name, static_cast<std::size_t>(size), "%s", qvxConfig.callerLogPath);
    }
}

void openCallerLog() {
    if (callerLogState.callerLogHandle > 0) return;
    char* name = callerLogState.callerLogName;
    buildCallerLogName(name, CALLER_LOG_NAME_SIZE);
    const int handle = openOrCreate(name);
    if (handle < 0) {
        char message[OPEN_MESSAGE_SIZE];
        std::snprintf(message, sizeof message, "Can't create caller log: [%s]", name);
        fatalExit(message);
    }
    callerLogState.callerLogHandle = handle;
    const std::int64_t start = nextLineStart(handle);
    if (start >= 0) seekTo(handle, static_cast<std::uint32_t>(start));
}

int writeCallerLog(const char* text, int mode) {
    if (callerLogState.callerLogHandle <= 0) return 0;
    char line[CALLER_LOG_LINE];
    std::memset(line, ' ', CALLER_LOG_COLUMNS);
    const int indent = mode == LOG_INDENTED ? CALLER_LOG_INDENT : 0;
    const std::size_t room = static_cast<std::size_t>(CALLER_LOG_COLUMNS - indent);
    const std::size_t length = text == nullptr ? 0 : strnlen(text, room);
    if (length > 0) std::memcpy(line + indent, text, length);
    line[CALLER_LOG_COLUMNS] = '\r';
    line[CALLER_LOG_COLUMNS + 1] = '\n';
    return writeLogLine(line);
}

int writeLogLine(const char* line) {
    const int handle = callerLogState.callerLogHandle;
    if (handle <= 0) return 0;
    // A failing line is reported, and the report goes to the caller log:
    // that nested line would wait for the lock this one holds.
    if (callerLogState.writingLine != 0) return -1;
    callerLogState.writingLine = 1;
    std::uint32_t at = 0;
    const Placed placed = placeLine(handle, at);
    int result = -1;
    if (placed != Placed::FAILED) {
        result = writeThrough(handle, line);
        if (placed == Placed::LOCKED) dos::unlockRegion(handle, at, CALLER_LOG_LINE);
    }
    callerLogState.writingLine = 0;
    copyToPrinter(line);
    return result;
}

void closeCallerLog() {
    if (callerLogState.callerLogHandle > 0) closeFile(callerLogState.callerLogHandle);
    callerLogState.callerLogHandle = 0;
}
