// qvxwatch: the sysop's console of a door that runs without a terminal.
//
//   qvxwatch PATH            watch the door serving DOS_CONSOLE=socket:PATH
//   qvxwatch --list FOLDER   the doors serving a console socket in FOLDER
//
// The door's local screen is drawn by the host console, as a door on a
// terminal draws it: the door's cells go into this program's own screen
// memory and the console shows them (CP437 as Unicode, PC attributes as
// colours). Keys typed here are decoded by the console into BIOS keys and
// go to the door as the local keyboard's (F10 chat, Alt-H the status pages,
// F2 throws the caller off). Ctrl-] detaches; the door runs on.
//
// Several may watch one door; one holds the keyboard at a time. The row under
// the door's screen (or, on a terminal with no row to spare, its last row)
// says who: "you hold the keyboard", or that another watcher does and a key
// takes it over. The messages are those of platform/console_protocol.h.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_protocol.h"
#include "platform/host_console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pc_attributes.h"
#include "platform/screen_snapshot.h"
#include "tools/console_hello.h"
#include "tools/program_help.h"

namespace {

namespace wire = pc::consolewire;

constexpr std::uint16_t DETACH_KEY = 0x1B1D;   // Ctrl-]
constexpr std::uint8_t STATUS_ATTRIBUTE = attr::INVERSE;
constexpr std::size_t MESSAGE_LIMIT = wire::HEADER_BYTES + wire::SCREEN_HEADER_BYTES + pc::CONSOLE_MAX_CELLS * 2;

constexpr ProgramHelp HELP = {
    "qvxwatch",
    "usage: qvxwatch PATH | qvxwatch --list FOLDER\n",
    "Shows the local screen of a door that serves it on a console socket (the door's setting\n"
    "DOS_CONSOLE=socket:PATH) live in this terminal, and sends the keys typed here to the door\n"
    "as its local keyboard's: F10 chats with the caller, Alt-H pages the status lines, F2\n"
    "throws the caller off. Several watchers may attach; one holds the keyboard at a time, and\n"
    "the first key of a watcher that does not hold it takes it over. Ctrl-] detaches; the door\n"
    "runs on.\n"
    "\n"
    "  PATH           the door's console socket\n"
    "  --list FOLDER  list the doors serving a console socket in FOLDER\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Only the socket's owner can attach. No settings are read.\n"
    "\n"
    "Exit status: 0 when detached or the door ended, 1 when the socket cannot be reached or the\n"
    "connection broke, 2 for a wrong argument.\n",
};

struct Status {
    int watchers = 0;
    std::uint8_t self = 0, holder = 0;
};

// Connects to a door's socket. The door must run as this user: keys typed
// into a socket another user made could reach anything.
int connectTo(const char* path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        error = "the path is longer than a socket's name may be";
        return -1;
    }
    std::memcpy(address.sun_path, path, std::strlen(path) + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno == ECONNREFUSED ? "no door serves it (one that ended left it behind)" : std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        error = "it is served by another user";
        close(fd);
        return -1;
    }
    return fd;
}

// Reads messages off the door's socket.
struct Reader {
    int fd = -1;
    std::vector<std::uint8_t> in;
    std::size_t at = 0;

    // 1 read something, 0 the door closed, -1 an error.
    int fill() {
        std::uint8_t chunk[16384];
        for (;;) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) return 0;
            if (at > 0) {
                in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
                at = 0;
            }
            in.insert(in.end(), chunk, chunk + n);
            return 1;
        }
    }
    // The next whole message, if one is there: false with `bad` set when what
    // is there cannot be a message.
    bool next(std::uint8_t& type, const std::uint8_t*& payload, std::size_t& length, bool& bad) {
        bad = false;
        if (in.size() - at < wire::HEADER_BYTES) return false;
        const std::uint8_t* header = in.data() + at;
        length = wire::headerLength(header);
        if (header[1] != 0 || wire::HEADER_BYTES + length > MESSAGE_LIMIT) {
            bad = true;
            return false;
        }
        if (in.size() - at < wire::HEADER_BYTES + length) return false;
        type = header[0];
        payload = header + wire::HEADER_BYTES;
        at += wire::HEADER_BYTES + length;
        return true;
    }
};

bool decodeStatus(const std::uint8_t* p, std::size_t length, Status& status) {
    if (length != wire::STATUS_BYTES) return false;
    status.watchers = p[0];
    status.self = p[1];
    status.holder = p[2];
    return true;
}

// Waits up to `ms` for the door's socket to be readable.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// The HELLO and first STATUS a door sends on a new connection.
bool greeting(Reader& reader, ConsoleHello& hello, Status& status, std::string& error) {
    bool haveHello = false;
    for (int rounds = 0; rounds < 50; ++rounds) {
        std::uint8_t type = 0;
        const std::uint8_t* payload = nullptr;
        std::size_t length = 0;
        bool bad = false;
        while (reader.next(type, payload, length, bad)) {
            if (!haveHello) {
                if (type != wire::HELLO || !decodeConsoleHello(payload, length, hello)) {
                    error = "it does not speak the console protocol (version 1)";
                    return false;
                }
                haveHello = true;
            } else if (type == wire::STATUS && decodeStatus(payload, length, status)) {
                return true;
            }
        }
        if (bad) {
            error = "it sent a malformed message";
            return false;
        }
        if (!readable(reader.fd, 100) || reader.fill() <= 0) break;
    }
    error = "no answer from the door (one waiting for its caller on a listen: line answers once the caller is in)";
    return false;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

int listFolder(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        std::fprintf(stderr, "qvxwatch: cannot read %s: %s\n", folder, std::strerror(errno));
        return 1;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    int serving = 0;
    for (const std::string& name : names) {
        const std::string path = std::string(folder) + "/" + name;
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        std::string error;
        Reader reader;
        reader.fd = connectTo(path.c_str(), error);
        ConsoleHello hello;
        Status status;
        if (reader.fd < 0 || !greeting(reader, hello, status, error)) {
            std::fprintf(stderr, "qvxwatch: %s: %s\n", path.c_str(), error.c_str());
            if (reader.fd >= 0) close(reader.fd);
            continue;
        }
        close(reader.fd);
        // This look was a watcher too, for a moment.
        const int others = status.watchers - 1;
        std::printf("%s  %s  pid %u  %s  %d watching\n", path.c_str(), hello.program.c_str(), hello.pid,
                    hello.folder.c_str(), others < 0 ? 0 : others);
        ++serving;
    }
    if (serving == 0) std::printf("no door serves a console socket in %s\n", folder);
    return 0;
}

// ---------------------------------------------------------------- watching

struct Watch {
    ConsoleHello hello;
    Status status;
    pc::ScreenSnapshot screen;
};

// The watcher's row: who holds the keyboard first, then the door, the other
// watchers and the detach key, as far as the row has room.
std::string statusText(const Watch& w, int columns) {
    std::string keyboard;
    if (w.status.holder == w.status.self) keyboard = "you hold the keyboard";
    else if (w.status.holder == 0) keyboard = "a key takes the keyboard";
    else keyboard = "watcher " + std::to_string(w.status.holder) + " has the keyboard, a key takes it";
    const int others = w.status.watchers - 1;
    const std::string parts[] = {
        " " + keyboard,
        " | " + w.hello.program + " " + std::to_string(w.hello.pid) + " (" + baseName(w.hello.folder) + ")",
        others > 0 ? " | +" + std::to_string(others) : "",
        " | Ctrl-] detaches",
    };
    std::string text;
    for (const std::string& part : parts) {
        if (text.size() + part.size() <= static_cast<std::size_t>(columns)) text += part;
    }
    return text;
}

int terminalRows() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return 0;
    return size.ws_row;
}

// The door's screen and our status row into screen memory, then drawn.
void show(const Watch& w) {
    const pc::ScreenSnapshot& s = w.screen;
    const int rows = terminalRows();
    const bool spareRow = rows == 0 || rows > s.rows;
    pc::showScreenSnapshot(s, spareRow ? 1 : 0);
    const int row = spareRow ? s.rows : s.rows - 1;
    const std::uint16_t segment = s.mono ? pc::MDA_SEGMENT : pc::COLOR_SEGMENT;
    const std::string text = statusText(w, s.columns);
    for (int column = 0; column < s.columns; ++column) {
        const char c = column < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(column)] : ' ';
        const auto at = static_cast<std::uint16_t>((row * s.columns + column) * 2);
        pc::poke8(pc::FarPtr{segment, at}, (c >= 0x20 && c < 0x7F) ? static_cast<std::uint8_t>(c) : '?');
        pc::poke8(pc::FarPtr{segment, static_cast<std::uint16_t>(at + 1)}, STATUS_ATTRIBUTE);
    }
    pc::refreshHostConsole();
}

// The keys the console decoded, out of our BIOS buffer, oldest first.
bool nextKey(std::uint16_t& word) {
    using namespace pc;
    std::uint16_t head = peek16(bda::at(bda::KEYBOARD_HEAD));
    if (head == peek16(bda::at(bda::KEYBOARD_TAIL))) return false;
    word = peek16(bda::at(head));
    head = static_cast<std::uint16_t>(head + 2);
    if (head >= bda::KEYBOARD_BUFFER_END) head = bda::KEYBOARD_BUFFER;
    poke16(bda::at(bda::KEYBOARD_HEAD), head);
    return true;
}

bool sendKey(int fd, std::uint16_t word) {
    std::uint8_t message[wire::HEADER_BYTES + wire::KEY_BYTES];
    wire::putHeader(message, wire::KEY, wire::KEY_BYTES);
    message[4] = static_cast<std::uint8_t>(word >> 8);
    message[5] = static_cast<std::uint8_t>(word);
    message[6] = pc::modifiersOfKey(word, false);
    std::size_t done = 0;
    while (done < sizeof message) {
        const ssize_t n = send(fd, message + done, sizeof message - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

enum class End { DOOR_ENDED, DETACHED, BROKEN };

// The messages the reader holds: false when one is malformed.
bool takeMessages(Watch& w, Reader& reader) {
    std::uint8_t type = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
    bool bad = false;
    bool changed = false;
    while (reader.next(type, payload, length, bad)) {
        if (type == wire::SCREEN) {
            if (!pc::decodeScreenPayload(payload, length, w.screen)) return false;
            changed = true;
        } else if (type == wire::STATUS) {
            if (!decodeStatus(payload, length, w.status)) return false;
            changed = true;
        }
        // Anything else is for a newer watcher; this one passes it by.
    }
    if (bad) return false;
    if (changed) show(w);
    return true;
}

End watchLoop(Watch& w, Reader& reader) {
    // What came with the greeting.
    if (!takeMessages(w, reader)) return End::BROKEN;
    for (;;) {
        pollfd fds[2] = {{reader.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR) return End::BROKEN;
        if (ready < 0) {
            // A resize: the console reads it as a key and redraws.
            pc::readHostConsoleKeys();
            show(w);
            continue;
        }
        if (fds[0].revents != 0) {
            const int got = reader.fill();
            if (got == 0) return End::DOOR_ENDED;
            if (got < 0) return End::BROKEN;
            if (!takeMessages(w, reader)) return End::BROKEN;
        }
        // The sysop's terminal gone without a hang-up signal: nothing more to watch on.
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[1].revents & POLLIN) == 0) return End::DETACHED;
        if (fds[1].revents != 0) {
            pc::readHostConsoleKeys();
            std::uint16_t word = 0;
            while (nextKey(word)) {
                if (word == DETACH_KEY) return End::DETACHED;
                if (!sendKey(reader.fd, word)) return End::DOOR_ENDED;
            }
            show(w);   // a resize came this way
        }
    }
}

int watch(const char* path) {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        std::fprintf(stderr, "qvxwatch: standard input and output must be a terminal\n");
        return 1;
    }
    Watch w;
    Reader reader;
    std::string error;
    reader.fd = connectTo(path, error);
    if (reader.fd < 0 || !greeting(reader, w.hello, w.status, error)) {
        std::fprintf(stderr, "qvxwatch: %s: %s\n", path, error.c_str());
        return 1;
    }
    pc::installKeyboardBios();
    for (int i = 0; i < w.screen.rows * w.screen.columns; ++i) {
        w.screen.cells[static_cast<std::size_t>(i) * 2] = ' ';
        w.screen.cells[static_cast<std::size_t>(i) * 2 + 1] = 0x07;
    }
    pc::showScreenSnapshot(w.screen, 1);
    if (!pc::openHostConsole(STDIN_FILENO, STDOUT_FILENO, nullptr)) {
        std::fprintf(stderr, "qvxwatch: cannot drive this terminal\n");
        return 1;
    }
    show(w);
    const End end = watchLoop(w, reader);
    pc::closeHostConsole();
    close(reader.fd);
    switch (end) {
    case End::DOOR_ENDED: std::printf("qvxwatch: the door on %s has ended\n", path); return 0;
    case End::DETACHED: std::printf("qvxwatch: detached from %s; the door runs on\n", path); return 0;
    case End::BROKEN: break;
    }
    std::fprintf(stderr, "qvxwatch: %s: the connection to the door broke or it sent a malformed message\n", path);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = 0; argc == 2 && answerHelpOrVersion(HELP, argv[1], &status)) return status;
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return listFolder(argv[2]);
    if (argc == 2 && argv[1][0] != '-') return watch(argv[1]);
    return badArguments(HELP);
}
