// Fuzzes what a watcher may send a door's console socket: any bytes, in
// pieces of any length, from one watcher over a real socket. The door must
// take exactly the key messages before the first message it may not take
// (as many as the BIOS buffer holds), and drop the watcher if and only if
// such a message came, whole or begun past what any key needs.
//
// Input: the first byte sets the length of the pieces (1 to 64); the rest is
// what the watcher sends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console_socket.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/settings.h"

namespace {

std::string socketPath;

int connectWatcher() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    return fd;
}

void serve() {
    pc::consoleSocket.lastAccept = 0;
    pc::pollConsoleSocket();
}

// What the door must make of the bytes: keys taken, and whether it drops the
// watcher (a message not a key of three bytes with the reserved byte 0).
struct Expected {
    int keys = 0;
    bool dropped = false;
};
Expected model(const std::uint8_t* data, std::size_t size) {
    Expected e;
    std::size_t at = 0;
    while (size - at >= 4) {
        const std::size_t length = data[at + 2] | (data[at + 3] << 8);
        const bool key = data[at] == 0x81 && data[at + 1] == 0 && length == 3;
        if (!key && (length > 64 || size - at >= 4 + length)) {
            e.dropped = true;
            return e;
        }
        if (size - at < 4 + length) break;
        ++e.keys;
        at += 4 + length;
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/qvx-console-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    socketPath = std::string(folder) + "/node";
    pc::overrideSetting("CONSOLE", ("socket:" + socketPath).c_str());
    pc::boot();
    if (pc::consoleSocket.listenFd < 0) std::abort();
    std::atexit([] { rmdir(socketPath.substr(0, socketPath.rfind('/')).c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::size_t piece = data[0] % 64 + 1;
    ++data;
    --size;
    // An empty buffer, nobody attached.
    pc::poke16(pc::bda::at(pc::bda::KEYBOARD_HEAD), pc::peek16(pc::bda::at(pc::bda::KEYBOARD_TAIL)));
    const std::uint64_t droppedBefore = pc::consoleSocket.dropped;
    const int fd = connectWatcher();
    serve();
    if (pc::consoleSocket.watchers.size() != 1) std::abort();
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        if (send(fd, data + at, n, MSG_NOSIGNAL) < 0) break;   // dropped already
        serve();
    }
    serve();
    const Expected e = model(data, size);
    const int taken = pc::keysWaiting();
    const int expectedKeys = e.keys < pc::KEY_BUFFER_KEYS ? e.keys : pc::KEY_BUFFER_KEYS;
    const bool dropped = pc::consoleSocket.dropped != droppedBefore;
    // A watcher held back by a full buffer reads no further: what it sent
    // past the keys that fit is not looked at yet.
    if (e.keys <= pc::KEY_BUFFER_KEYS && (dropped != e.dropped || taken != expectedKeys)) std::abort();
    if (e.keys > pc::KEY_BUFFER_KEYS && (dropped || taken != pc::KEY_BUFFER_KEYS)) std::abort();
    // Gone, it is dropped once what it sent has been taken.
    close(fd);
    for (int round = 0; round < 1000 && !pc::consoleSocket.watchers.empty(); ++round) {
        pc::poke16(pc::bda::at(pc::bda::KEYBOARD_HEAD), pc::peek16(pc::bda::at(pc::bda::KEYBOARD_TAIL)));
        serve();
    }
    if (!pc::consoleSocket.watchers.empty()) std::abort();
    return 0;
}
