/*
 * Turns a session's output into asciicast files while it runs. A wrapper around a COM port's
 * transport copies the transmitted bytes to the caller's recording, and console snapshots become
 * ANSI text for the local one. Text gathers in a writer's pending buffer and becomes one JSON line
 * at a flush, brought about by a sleep, the program's exit or a full buffer. An fd of -1 marks a
 * writer as closed, and output to it is dropped, so the session runs on after a failure. The
 * recordings outlive a boot, and naming the same open path again continues the file.
 */
#include "platform/session_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/settings.h"

namespace pc {

namespace {

// Bounds what gathers when a program sends on and on without sleeping. The size is tested after an
// append, so an event can pass the limit by part of its last piece.
constexpr std::size_t EVENT_LIMIT = 64 * 1024;

// A JSON string of valid UTF-8 (everything recorded is converted from CP437,
// so the replacement never happens; it only keeps the library from throwing).
std::string jsonText(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A write may take just part of the text, so the loop goes on from there. A return of 0 counts as
// failure too and need not set errno, which is why the callers fall back to EIO.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Sets fd to -1, so whoever goes on with the writer after a flush has to look at fd again.
void failRecording(AsciicastWriter& w, int error) {
    std::fprintf(stderr, "recording %s: %s; the rest of the session is not recorded\n", w.path.c_str(),
                 std::strerror(error != 0 ? error : EIO));
    close(w.fd);
    w.fd = -1;
    w.pending.clear();
}

// What the COM port sends, recorded on its way to the transport behind it.
class RecordingLine : public LinePeer {
public:
    explicit RecordingLine(LinePeer* inner) : inner_(inner) {}
    std::uint8_t modemLines() override { return inner_->modemLines(); }
    bool receive(LineByte& out) override { return inner_->receive(out); }
    bool hasReceived() override { return inner_->hasReceived(); }
    bool canTransmit() override { return inner_->canTransmit(); }
    void transmit(std::uint8_t value) override {
        record(value);
        inner_->transmit(value);
    }
    // Recorded after the transport has taken the byte: one that is refused and sent again would
    // otherwise be in the recording twice.
    bool transmitIfRoom(std::uint8_t value) override {
        if (!inner_->transmitIfRoom(value)) return false;
        record(value);
        return true;
    }
    void outputsChanged(std::uint8_t mcrValue, std::uint8_t lcrValue, std::uint16_t divisor) override {
        inner_->outputsChanged(mcrValue, lcrValue, divisor);
    }
    void poll() override { inner_->poll(); }
    void beforeSleep() override { inner_->beforeSleep(); }
    bool throttled() override { return inner_->throttled(); }
    bool reportsChanges() override { return inner_->reportsChanges(); }

private:
    void record(std::uint8_t value);
    // Not owned: the transport has to last as long as this wrapper is in use.
    LinePeer* inner_;
};

// The COM ports share the one caller's file, but each has its own wrapper, at index com - 1.
// lastLocal is the picture the next frame is compared with, and counts only while lastLocalValid
// is true.
struct Recordings {
    AsciicastWriter caller, local;
    std::unique_ptr<RecordingLine> lines[UART_COUNT];
    ScreenSnapshot lastLocal{};
    bool lastLocalValid = false;
    bool atexitRegistered = false;
};
PLATFORM_KEPT(Recordings, recordings,
              "a recording runs from its first open to the process's end, over every in-process run; each boot's "
              "serial board wraps its lines again");

void RecordingLine::record(std::uint8_t value) {
    AsciicastWriter& w = recordings.caller;
    if (w.fd < 0) return;
    // Control characters and ASCII as the caller's terminal got them; the
    // upper half as the characters CP437 shows for it.
    char text[4];
    // The length in UTF-8 bytes: 1 for ASCII, 3 for 0xC9, which becomes ╔.
    std::size_t n = 1;
    if (value < 0x80) text[0] = static_cast<char>(value);
    else n = cp437ToUtf8(value, text);
    asciicastOutput(w, std::string_view(text, n), localNanos());
}

void closeAtProcessExit() { closeRecordings(); }

// Called after each successful open, since closeRecordings takes the sleep hook away. An atexit
// registration cannot be taken back, so the flag keeps it to one.
void keepFlushed() {
    addSleepHook(flushRecordings);
    registerExitAction(flushRecordings);
    if (!recordings.atexitRegistered) {
        std::atexit(closeAtProcessExit);
        recordings.atexitRegistered = true;
    }
}

// Opens the recording a setting names, once per process and path.
bool openFromSetting(AsciicastWriter& w, const char* name, const char* title) {
    const char* path = setting(name);
    if (path == nullptr || *path == '\0') {
        if (w.fd >= 0) closeAsciicast(w);
        return false;
    }
    // A reboot or a second COM port finds the file open already; opening it again would empty it.
    if (w.fd >= 0 && w.path == path) return true;
    if (w.fd >= 0) closeAsciicast(w);
    std::string error;
    if (!openAsciicast(w, path, title, error)) {
        std::fprintf(stderr, "DOS_%s: %s; the session is not recorded\n", name, error.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool openAsciicast(AsciicastWriter& w, const char* path, const char* title, std::string& error) {
    closeAsciicast(w);
    // The mode given here applies to a newly created file alone, hence the fchmod below.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::string("cannot create ") + path + ": " + std::strerror(errno);
        return false;
    }
    // An older file of that name is written over, and is the owner's alone
    // from now on too (a pipe or a device keeps its mode).
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, 0600);
    nlohmann::json header = {{"version", 2},
                             {"width", RECORDING_WIDTH},
                             {"height", RECORDING_HEIGHT},
                             {"timestamp", static_cast<long long>(std::time(nullptr))},
                             {"title", title}};
    const std::string line = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!writeAll(fd, line)) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno != 0 ? errno : EIO);
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)!ftruncate(fd, 0);   // no half a header left behind
        close(fd);
        return false;
    }
    // The writer is filled in once the header is written, so a failed open leaves it closed.
    w.fd = fd;
    w.path = path;
    // Event times count from here; last starts at the same value, so no event comes before 0.
    w.start = w.last = localNanos();
    w.pending.clear();
    w.events = 0;
    return true;
}

void asciicastOutput(AsciicastWriter& w, std::string_view utf8, std::int64_t at) {
    if (w.fd < 0 || utf8.empty()) return;
    // An event bears the time of its first piece; the times of later pieces are not used.
    if (w.pending.empty()) w.pendingAt = at;
    w.pending.append(utf8);
    if (w.pending.size() >= EVENT_LIMIT) flushAsciicast(w);
}

void flushAsciicast(AsciicastWriter& w) {
    if (w.fd < 0 || w.pending.empty()) return;
    // A clock set back (a test, DOS's set time) must not make time run backwards.
    const std::int64_t at = std::max(w.pendingAt, w.last);
    w.last = at;
    // Nanoseconds to microseconds, then split for six decimals: 1500000000 ns are 1500000
    // microseconds, printed as 1.500000. The time is never below start, so neither part is
    // negative.
    const std::int64_t micros = (at - w.start) / 1000;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    const std::string line = std::string("[") + seconds + ", \"o\", " + jsonText(w.pending) + "]\n";
    w.pending.clear();
    // Gives -1 on a pipe, which cannot seek; nothing is cut back then.
    const off_t before = lseek(w.fd, 0, SEEK_CUR);
    if (!writeAll(w.fd, line)) {
        // Kept now, because ftruncate may change errno.
        const int error = errno;
        // A full disk may have taken part of the line: the file keeps whole
        // lines only, so that what was recorded still replays.
        if (before >= 0 && ftruncate(w.fd, before) != 0) {
            std::fprintf(stderr, "recording %s: its last line is cut short\n", w.path.c_str());
        }
        failRecording(w, error);
        return;
    }
    ++w.events;
}

void closeAsciicast(AsciicastWriter& w) {
    if (w.fd < 0) return;
    flushAsciicast(w);
    // The flush may have failed and closed the file already, so fd is tested again.
    if (w.fd >= 0 && close(w.fd) != 0) {
        std::fprintf(stderr, "recording %s: %s\n", w.path.c_str(), std::strerror(errno));
    }
    w.fd = -1;
}

LinePeer* recordLine(int com, LinePeer* line) {
    if (line == nullptr || com < 1 || com > UART_COUNT) return line;
    // A wrapper from an earlier call goes first, however this one ends, as it points to the
    // transport of that time. The wrapper returned below belongs to recordings and is valid until
    // the next call for the same port.
    recordings.lines[com - 1].reset();
    if (!openFromSetting(recordings.caller, "RECORD", "the caller's screen")) return line;
    keepFlushed();
    recordings.lines[com - 1] = std::make_unique<RecordingLine>(line);
    return recordings.lines[com - 1].get();
}

void startLocalRecording() {
    if (!openFromSetting(recordings.local, "RECORD_LOCAL", "the local screen")) {
        recordings.lastLocalValid = false;
        return;
    }
    keepFlushed();
}

bool recordingLocalScreen() { return recordings.local.fd >= 0; }

void recordLocalScreen(const ScreenSnapshot& now) {
    if (recordings.local.fd < 0) return;
    if (recordings.lastLocalValid && recordings.lastLocal == now) return;
    // Without a valid last picture the whole screen is drawn. The comparison needs the old
    // picture, so lastLocal is replaced afterwards.
    const std::string text = snapshotAsAnsi(now, recordings.lastLocalValid ? &recordings.lastLocal : nullptr);
    recordings.lastLocal = now;
    recordings.lastLocalValid = true;
    // Each picture its own event, at the time it was taken.
    flushAsciicast(recordings.local);
    asciicastOutput(recordings.local, text, localNanos());
    flushAsciicast(recordings.local);
}

void flushRecordings() {
    flushAsciicast(recordings.caller);
    flushAsciicast(recordings.local);
}

// Can be called again without harm: closed writers are passed over. Forgetting the last picture
// makes the next local recording begin with a whole screen.
void closeRecordings() {
    closeAsciicast(recordings.caller);
    closeAsciicast(recordings.local);
    recordings.lastLocalValid = false;
    removeSleepHook(flushRecordings);
}

}  // namespace pc
