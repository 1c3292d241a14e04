#include "platform/console_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console_protocol.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/session_recording.h"
#include "platform/settings.h"

extern char* program_invocation_short_name;

namespace pc {

PLATFORM_KEPT(ConsoleSocket, consoleSocket,
              "the socket and its watchers are the process's: every boot's startConsoleSocket takes them on");

namespace {

constexpr std::int64_t ACCEPT_INTERVAL = 100000000;   // looks for a watcher between idles
constexpr std::size_t INPUT_LIMIT = 64;               // a watcher sends keys, nothing longer
constexpr int LISTEN_BACKLOG = 8;
constexpr int MAX_WATCHERS = 16;

constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int FATAL_SIGNAL_COUNT = sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0];

// What the signal handlers need, in plain storage they may read.
struct RemoveOnSignal {
    char path[sizeof(sockaddr_un::sun_path)] = {};
    volatile sig_atomic_t armed = 0;
    struct sigaction previous[FATAL_SIGNAL_COUNT] = {};
    bool installed[FATAL_SIGNAL_COUNT] = {};
    bool atexitRegistered = false;
};
PLATFORM_KEPT(RemoveOnSignal, removal, "what the signal handlers and atexit read, for as long as the socket file is ours");

// Removes the socket file if it is still the one this process made: a door
// started after us on the same path owns the file it made.
void removeOurSocket() {
    const ConsoleSocket& s = consoleSocket;
    if (removal.armed == 0 || s.ownerPid != getpid()) return;
    struct stat st {};
    if (lstat(removal.path, &st) == 0 && S_ISSOCK(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == s.device &&
        static_cast<std::uint64_t>(st.st_ino) == s.inode) {
        unlink(removal.path);
    }
    removal.armed = 0;
}

void removeOnSignal(int signalNumber) {
    removeOurSocket();   // lstat, getpid and unlink are async-signal-safe
    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        if (FATAL_SIGNALS[i] == signalNumber && removal.installed[i]) {
            sigaction(signalNumber, &removal.previous[i], nullptr);
            removal.installed[i] = false;
        }
    }
    raise(signalNumber);   // delivered to the previous action once we return
}

void installSignalHandlers() {
    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        if (removal.installed[i]) continue;
        struct sigaction previous {};
        sigaction(FATAL_SIGNALS[i], nullptr, &previous);
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = removeOnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(FATAL_SIGNALS[i], &action, &removal.previous[i]);
        removal.installed[i] = true;
    }
}

void removeSignalHandlers() {
    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        if (!removal.installed[i]) continue;
        sigaction(FATAL_SIGNALS[i], &removal.previous[i], nullptr);
        removal.installed[i] = false;
    }
}

void closeAtProcessExit() {
    if (consoleSocket.ownerPid == getpid()) closeConsoleSocket();
}

// ---------------------------------------------------------------- the socket

bool fillAddress(const char* path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path, std::strlen(path) + 1);
    return true;
}

// Whether a door still answers on the socket file at `path`.
bool somebodyServes(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return true;   // cannot tell: leave the file alone
    const bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    close(probe);
    return answered || (error != ECONNREFUSED && error != ENOENT);
}

int bindSocket(const char* path, std::string& error) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        error = "the path is longer than a socket's name may be";
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The file is made 0600 from the start: no moment in which another
        // user could connect before a chmod.
        const mode_t previous = umask(0177);
        const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int bindError = errno;
        umask(previous);
        if (bound == 0) {
            if (chmod(path, 0600) != 0 || listen(fd, LISTEN_BACKLOG) != 0) {
                error = std::strerror(errno);
                unlink(path);
                close(fd);
                return -1;
            }
            return fd;
        }
        if (bindError != EADDRINUSE || attempt > 0) {
            error = std::strerror(bindError);
            break;
        }
        struct stat st {};
        if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            error = "a file that is not a socket is there; it is left alone";
            break;
        }
        if (st.st_uid != geteuid()) {
            error = "another user's socket is there; it is left alone";
            break;
        }
        if (somebodyServes(address)) {
            error = "another program serves it";
            break;
        }
        // Left by a door that was killed outright: ours to replace.
        unlink(path);
    }
    close(fd);
    return -1;
}

// ---------------------------------------------------------------- watchers

void queueMessage(ConsoleWatcher& w, std::uint8_t type, const std::uint8_t* payload, std::size_t length) {
    std::uint8_t header[consolewire::HEADER_BYTES];
    consolewire::putHeader(header, type, static_cast<std::uint16_t>(length));
    w.out.insert(w.out.end(), header, header + sizeof header);
    w.out.insert(w.out.end(), payload, payload + length);
}

void queueStatus(ConsoleWatcher& w) {
    const ConsoleSocket& s = consoleSocket;
    const std::uint8_t payload[consolewire::STATUS_BYTES] = {static_cast<std::uint8_t>(s.watchers.size()), w.id,
                                                             s.holder};
    queueMessage(w, consolewire::STATUS, payload, sizeof payload);
}

// Writes what the socket takes now; false when the watcher is gone or has
// left more unread than a reading watcher ever would.
bool flushWatcher(ConsoleWatcher& w) {
    while (w.outHead < w.out.size()) {
        const ssize_t n = send(w.fd, w.out.data() + w.outHead, w.out.size() - w.outHead, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            w.outHead += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    if (w.outHead == w.out.size()) {
        w.out.clear();
        w.outHead = 0;
    } else if (w.outHead > w.out.size() / 2) {
        w.out.erase(w.out.begin(), w.out.begin() + static_cast<std::ptrdiff_t>(w.outHead));
        w.outHead = 0;
    }
    if (w.out.size() - w.outHead > CONSOLE_OUTPUT_LIMIT) return false;
    // Idle wakes for keys only while there is room for them, and for room
    // to send only while something waits to go.
    const short events = static_cast<short>((w.waitingForRoom ? 0 : POLLIN) | (w.out.empty() ? 0 : POLLOUT));
    if (events == 0) removeIdleDescriptor(w.fd);
    else addIdleDescriptor(w.fd, events);
    return true;
}

void dropWatcher(std::size_t index) {
    ConsoleSocket& s = consoleSocket;
    const std::uint8_t id = s.watchers[index].id;
    removeIdleDescriptor(s.watchers[index].fd);
    close(s.watchers[index].fd);
    s.watchers.erase(s.watchers.begin() + static_cast<std::ptrdiff_t>(index));
    if (s.holder == id) s.holder = 0;
    for (ConsoleWatcher& w : s.watchers) queueStatus(w);
}

std::uint8_t nextWatcherId() {
    ConsoleSocket& s = consoleSocket;
    for (int tries = 0; tries < 255; ++tries) {
        s.lastId = static_cast<std::uint8_t>(s.lastId == 255 ? 1 : s.lastId + 1);
        const bool taken = std::any_of(s.watchers.begin(), s.watchers.end(),
                                       [](const ConsoleWatcher& w) { return w.id == consoleSocket.lastId; });
        if (!taken) return s.lastId;
    }
    return 0;
}

void queueHello(ConsoleWatcher& w) {
    std::uint8_t payload[7 + 255 + 1 + 255];
    std::size_t n = 0;
    payload[n++] = consolewire::VERSION;
    payload[n++] = w.id;
    const auto pid = static_cast<std::uint32_t>(getpid());
    for (int i = 0; i < 4; ++i) payload[n++] = static_cast<std::uint8_t>(pid >> (8 * i));
    const char* name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    const std::size_t nameLength = std::min<std::size_t>(std::strlen(name), 255);
    payload[n++] = static_cast<std::uint8_t>(nameLength);
    std::memcpy(payload + n, name, nameLength);
    n += nameLength;
    char folder[PATH_MAX];
    const char* cwd = getcwd(folder, sizeof folder);
    const std::size_t folderLength = cwd != nullptr ? std::min<std::size_t>(std::strlen(cwd), 255) : 0;
    payload[n++] = static_cast<std::uint8_t>(folderLength);
    if (folderLength != 0) std::memcpy(payload + n, cwd, folderLength);
    n += folderLength;
    queueMessage(w, consolewire::HELLO, payload, n);
}

// The idle time as it stands now: a watcher counts on from what it is sent.
void queueNode(ConsoleWatcher& w) {
    ConsoleNode now = consoleSocket.node;
    const std::int64_t since = (monotonicNanos() - consoleSocket.nodeAt) / 1000000000;
    if (since > 0) now.idleSeconds += static_cast<std::uint32_t>(since);
    std::uint8_t payload[CONSOLE_NODE_MAX_BYTES];
    const std::size_t n = encodeNodePayload(now, payload, sizeof payload);
    queueMessage(w, consolewire::NODE, payload, n);
}

void acceptWatchers() {
    ConsoleSocket& s = consoleSocket;
    for (;;) {
        const int fd = accept4(s.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred peer {};
        socklen_t length = sizeof peer;
        // The mode keeps other users out; the credentials make sure of it
        // (a folder whose socket someone made readable, a root process).
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid() ||
            s.watchers.size() >= MAX_WATCHERS) {
            ++s.refused;
            close(fd);
            continue;
        }
        ConsoleWatcher w;
        w.fd = fd;
        w.id = nextWatcherId();
        s.watchers.push_back(std::move(w));
        ConsoleWatcher& added = s.watchers.back();
        queueHello(added);
        for (ConsoleWatcher& other : s.watchers) queueStatus(other);
        // The newcomer gets the whole picture with its hello.
        if (s.sentValid) {
            std::uint8_t payload[consolewire::SCREEN_HEADER_BYTES + CONSOLE_MAX_CELLS * 2];
            const std::size_t n = encodeScreenPayload(s.sent, payload, sizeof payload);
            queueMessage(added, consolewire::SCREEN, payload, n);
        }
        if (s.nodeValid) queueNode(added);
        addIdleDescriptor(fd, POLLIN | POLLOUT);
    }
}

enum class Taken { TAKEN, NO_ROOM, BAD };

// One whole message from a watcher.
Taken takeMessage(ConsoleWatcher& w, const std::uint8_t* message, std::size_t payloadLength) {
    ConsoleSocket& s = consoleSocket;
    if (message[0] != consolewire::KEY || message[1] != 0 || payloadLength != consolewire::KEY_BYTES) return Taken::BAD;
    const std::uint8_t* key = message + consolewire::HEADER_BYTES;
    if (s.holder != w.id && s.holder != 0) {
        // A key that takes the keyboard from another watcher only takes it.
        s.holder = w.id;
        for (ConsoleWatcher& other : s.watchers) queueStatus(other);
        return Taken::TAKEN;
    }
    // A full buffer: the key waits in the socket, as the terminal's keys wait
    // in the terminal, until the program makes room.
    if (keyBufferRoom() == 0) return Taken::NO_ROOM;
    if (s.holder != w.id) {
        s.holder = w.id;
        for (ConsoleWatcher& other : s.watchers) queueStatus(other);
    }
    // What the terminal's keys do: the modifiers held with the key, then the key.
    setHeldModifiers(key[2] & shiftflag::HELD_MASK);
    pushKey(key[0], key[1]);
    return Taken::TAKEN;
}

// The whole messages read so far; false when one may not be sent.
bool takeMessages(ConsoleWatcher& w) {
    std::size_t at = 0;
    w.waitingForRoom = false;
    while (w.in.size() - at >= consolewire::HEADER_BYTES) {
        const std::size_t length = consolewire::headerLength(w.in.data() + at);
        if (length > INPUT_LIMIT) return false;
        if (w.in.size() - at < consolewire::HEADER_BYTES + length) break;
        const Taken taken = takeMessage(w, w.in.data() + at, length);
        if (taken == Taken::BAD) return false;
        if (taken == Taken::NO_ROOM) {
            w.waitingForRoom = true;
            break;
        }
        at += consolewire::HEADER_BYTES + length;
    }
    w.in.erase(w.in.begin(), w.in.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// Reads what a watcher sent; false when it is gone or sent what it may not.
bool readWatcher(ConsoleWatcher& w) {
    if (!takeMessages(w)) return false;
    std::uint8_t chunk[256];
    while (!w.waitingForRoom) {
        const ssize_t n = recv(w.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        w.in.insert(w.in.end(), chunk, chunk + n);
        if (!takeMessages(w)) return false;
        if (w.in.size() > INPUT_LIMIT + consolewire::HEADER_BYTES && !w.waitingForRoom) return false;
    }
    return true;
}

// ---------------------------------------------------------------- frames

bool framesWanted() { return !consoleSocket.watchers.empty() || recordingLocalScreen(); }

// Takes and sends the screen if it changed and the rate allows (or `force`).
void sendFrame(bool force) {
    ConsoleSocket& s = consoleSocket;
    if (!framesWanted()) return;
    const std::int64_t now = monotonicNanos();
    if (!force && now - s.lastFrame < s.frameInterval) return;
    ScreenSnapshot snapshot;
    if (!takeScreenSnapshot(snapshot)) return;
    if (s.sentValid && snapshot == s.sent) return;
    s.lastFrame = now;
    s.sent = snapshot;
    s.sentValid = true;
    ++s.frames;
    recordLocalScreen(snapshot);
    if (s.watchers.empty()) return;
    std::uint8_t payload[consolewire::SCREEN_HEADER_BYTES + CONSOLE_MAX_CELLS * 2];
    const std::size_t n = encodeScreenPayload(snapshot, payload, sizeof payload);
    for (ConsoleWatcher& w : s.watchers) queueMessage(w, consolewire::SCREEN, payload, n);
}

void flushAll() {
    ConsoleSocket& s = consoleSocket;
    for (std::size_t i = 0; i < s.watchers.size();) {
        if (flushWatcher(s.watchers[i])) {
            ++i;
            continue;
        }
        ++s.dropped;
        dropWatcher(i);
    }
}

void frameBeforeSleep() {
    if (consoleSocket.listenFd < 0 && !recordingLocalScreen()) return;
    pollConsoleSocket();
}

// Idle wakes when a changed screen may next be sent.
std::int64_t nextFrame() {
    const ConsoleSocket& s = consoleSocket;
    if (clock.kind == ClockKind::VIRTUAL || !framesWanted()) return NO_EVENT;
    ScreenSnapshot snapshot;
    if (!takeScreenSnapshot(snapshot) || (s.sentValid && snapshot == s.sent)) return NO_EVENT;
    return localNanos() + std::max<std::int64_t>(0, s.lastFrame + s.frameInterval - monotonicNanos());
}

void watchIdle(bool on) {
    if (on) {
        addSleepHook(frameBeforeSleep);
        addEventSource(nextFrame);
        addDevicePoll(pollConsoleSocket, windowwork::HOST_IO);
    } else {
        removeSleepHook(frameBeforeSleep);
        removeEventSource(nextFrame);
        removeDevicePoll(pollConsoleSocket);
    }
}

void stopServing() {
    ConsoleSocket& s = consoleSocket;
    while (!s.watchers.empty()) dropWatcher(s.watchers.size() - 1);
    if (s.listenFd >= 0) {
        removeIdleDescriptor(s.listenFd);
        close(s.listenFd);
    }
    s.listenFd = -1;
    removeOurSocket();
    removeSignalHandlers();
    s.path.clear();
    s.holder = 0;
    s.sentValid = false;
}

}  // namespace

const char* consoleSocketPath(const char* consoleSetting) {
    if (consoleSetting == nullptr || strncasecmp(consoleSetting, "socket:", 7) != 0) return nullptr;
    return consoleSetting + 7;
}

void startConsoleSocket() {
    ConsoleSocket& s = consoleSocket;
    const char* path = consoleSocketPath(setting("CONSOLE"));
    if (s.listenFd >= 0 && (path == nullptr || s.path != path || s.ownerPid != getpid())) stopServing();
    startLocalRecording();
    if (path != nullptr && s.listenFd < 0) {
        std::string error;
        const int fd = *path == '\0' ? -1 : bindSocket(path, error);
        if (fd < 0) {
            std::fprintf(stderr, "DOS_CONSOLE: cannot serve the console on '%s': %s\n", path,
                         *path == '\0' ? "no path named" : error.c_str());
        } else {
            s = ConsoleSocket{};   // ids, counters and pictures of an earlier socket go with it
            s.path = path;
            s.listenFd = fd;
            s.ownerPid = getpid();
            struct stat file {};
            lstat(path, &file);
            s.device = static_cast<std::uint64_t>(file.st_dev);
            s.inode = static_cast<std::uint64_t>(file.st_ino);
            std::snprintf(removal.path, sizeof removal.path, "%s", path);
            removal.armed = 1;
            installSignalHandlers();
            if (!removal.atexitRegistered) {
                std::atexit(closeAtProcessExit);
                removal.atexitRegistered = true;
            }
        }
    }
    s.sentValid = false;   // boot cleared the screen
    if (s.listenFd < 0 && !recordingLocalScreen()) {
        watchIdle(false);
        return;
    }
    if (s.listenFd >= 0) addIdleDescriptor(s.listenFd, POLLIN);
    watchIdle(true);
    registerExitAction(closeConsoleSocket);
}

void pollConsoleSocket() {
    ConsoleSocket& s = consoleSocket;
    if (s.listenFd >= 0) {
        // Connections are looked for after an idle (the listening socket
        // wakes it) and now and then between idles, never at every window.
        const std::int64_t now = monotonicNanos();
        if (clock.idleCalls != s.idleCallsSeen || now - s.lastAccept >= ACCEPT_INTERVAL) {
            s.idleCallsSeen = clock.idleCalls;
            s.lastAccept = now;
            acceptWatchers();
        }
    }
    for (std::size_t i = 0; i < s.watchers.size();) {
        if (readWatcher(s.watchers[i])) {
            ++i;
            continue;
        }
        ++s.dropped;
        dropWatcher(i);
    }
    if (s.nodeChanged) {
        for (ConsoleWatcher& w : s.watchers) queueNode(w);
        s.nodeChanged = false;
    }
    sendFrame(false);
    flushAll();
}

void closeConsoleSocket() {
    ConsoleSocket& s = consoleSocket;
    if (s.ownerPid != 0 && s.ownerPid != getpid()) {
        // A forked child: the door's socket and watchers are not its own.
        for (ConsoleWatcher& w : s.watchers) close(w.fd);
        s.watchers.clear();
        if (s.listenFd >= 0) close(s.listenFd);
        s.listenFd = -1;
        removal.armed = 0;
        return;
    }
    // The last picture, so that a watcher and the recording see how the door ended.
    sendFrame(true);
    flushAll();
    stopServing();
    watchIdle(false);
    // The caller's recording goes on while the port drains; the C library's
    // exit closes both.
    flushRecordings();
}

}  // namespace pc
