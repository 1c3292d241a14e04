// The console socket: a door with no terminal serves its local screen and
// keyboard to watchers on a Unix-domain socket (DOS_CONSOLE=socket:PATH).
//
// The socket is created with mode 0600 in a folder the sysop names, and a
// connection is served only when the peer's credentials (SO_PEERCRED) name
// the user the door runs as. A socket left behind by a door that was killed
// outright is replaced; any other file at PATH is left alone and the door
// runs without the socket. The socket is removed at every way out: the exit
// actions, the C library's exit, and the fatal signals (removed, then the
// signal's previous action).
//
// With no watcher attached nothing is drawn: screen memory is all there is,
// and the socket costs a look for connections after an idle. With watchers,
// the screen goes to each as a whole SCREEN message when it changed, at most
// about 30 a second, before the program sleeps; keys come back as KEY
// messages (platform/console_protocol.h) into the BIOS buffer, as the
// terminal's keys do; while the buffer is full the rest wait in the socket. A watcher whose unsent messages pass OUTPUT_LIMIT (it
// stopped reading) is dropped; no write ever waits for one.
//
// DOS_RECORD_LOCAL=FILE records the local screen the same way, as asciicast
// v2 frames (platform/session_recording.h); it also runs with no terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console_node.h"
#include "platform/screen_snapshot.h"

namespace pc {

struct ConsoleWatcher {
    int fd = -1;
    std::uint8_t id = 0;
    std::vector<std::uint8_t> in;     // a message not yet whole
    std::vector<std::uint8_t> out;    // written as the socket takes it
    std::size_t outHead = 0;
    bool waitingForRoom = false;      // a key waits for room in the BIOS buffer: not read on
};

struct ConsoleSocket {
    std::string path;                 // what DOS_CONSOLE named; empty: not serving
    int listenFd = -1;
    int ownerPid = 0;                 // a forked child never removes the socket
    std::uint64_t device = 0, inode = 0;   // the socket file we made
    std::vector<ConsoleWatcher> watchers;
    std::uint8_t holder = 0;          // id of the watcher holding the keyboard
    std::uint8_t lastId = 0;

    ScreenSnapshot sent{};            // what the watchers and the recording last got
    bool sentValid = false;
    std::int64_t lastFrame = 0;       // host monotonic nanoseconds
    std::int64_t frameInterval = 33000000;
    std::int64_t lastAccept = 0;
    std::uint64_t idleCallsSeen = 0;

    ConsoleNode node{};               // who is on the line, as the library last published it
    bool nodeValid = false;
    bool nodeChanged = false;         // not yet sent to the watchers
    std::int64_t nodeAt = 0;          // host monotonic nanoseconds it was published

    std::uint64_t frames = 0;         // snapshots taken for watchers or the recording (tests)
    std::uint64_t dropped = 0;        // watchers dropped for what they sent or did not read
    std::uint64_t refused = 0;        // connections refused: another user's, or past the watchers' limit
};
extern ConsoleSocket consoleSocket;

inline constexpr std::size_t CONSOLE_OUTPUT_LIMIT = 256 * 1024;

// The path of DOS_CONSOLE=socket:PATH, or null when the setting names none.
const char* consoleSocketPath(const char* consoleSetting);

// Boot's part (from the host console's start): serve the socket the setting
// names and start the local screen's recording, keeping what an earlier boot
// of this process opened when the settings still name it.
void startConsoleSocket();
// Accept, read keys, send the screen: the device poll. Safe at any time.
void pollConsoleSocket();
// Drops every watcher, removes the socket, ends the local recording.
void closeConsoleSocket();

}  // namespace pc
