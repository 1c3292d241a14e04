// Recordings of a session as asciicast v2 files, for replaying with standard
// tools and for attaching to a bug report.
//
//   DOS_RECORD=FILE        what the caller saw: every byte the program sent to
//                          the modem, on whichever COM port carries a line
//   DOS_RECORD_LOCAL=FILE  the local screen, as the sysop's console shows it
//
// Both are 80 x 25. The first line is the header, a JSON object with
// "version": 2, "width", "height", "timestamp" (seconds since 1970) and
// "title"; each later line an output event [SECONDS, "o", TEXT]. The caller's
// bytes are CP437 shown as UTF-8 with the control characters and ANSI
// sequences left as the caller's terminal got them; the local screen is drawn
// as snapshotAsAnsi draws it. Times come from the PC's clock, so a run on the
// virtual clock records its own time line.
//
// The bytes of a send are one event: they gather until the program next
// sleeps (or EVENT_LIMIT bytes), then go to the file as one line. So a
// recording cut short by a kill holds whole lines up to the last sleep. The
// file is created (or emptied) with mode 0600: what a caller typed and was
// shown is nobody else's to read. A recording that cannot be written ends
// with one message on standard error; the session goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen_snapshot.h"
#include "platform/uart.h"

namespace pc {

inline constexpr int RECORDING_WIDTH = 80;
inline constexpr int RECORDING_HEIGHT = 25;

struct AsciicastWriter {
    int fd = -1;
    std::string path;
    std::int64_t start = 0;           // PC clock (localNanos) at the header
    std::int64_t last = 0;            // the last event's time: times never run backwards
    std::string pending;              // output of the event being gathered
    std::int64_t pendingAt = 0;
    std::uint64_t events = 0;
};

// Creates FILE and writes the header. False, with the reason, when it cannot.
bool openAsciicast(AsciicastWriter& w, const char* path, const char* title, std::string& error);
// Output at the PC clock's time `at`, joining the event being gathered.
void asciicastOutput(AsciicastWriter& w, std::string_view utf8, std::int64_t at);
// The gathered event to the file.
void flushAsciicast(AsciicastWriter& w);
void closeAsciicast(AsciicastWriter& w);

// The caller's recording: the transport of COM n as it is, or wrapped so that
// what it transmits is recorded too, when DOS_RECORD names a file.
LinePeer* recordLine(int com, LinePeer* line);

// The local screen's recording (DOS_RECORD_LOCAL): started by the console
// socket's start, fed a snapshot whenever the console's frame pump takes one.
void startLocalRecording();
bool recordingLocalScreen();
void recordLocalScreen(const ScreenSnapshot& now);

// Both recordings' gathered output to their files (before a sleep, at exit).
void flushRecordings();
void closeRecordings();

}  // namespace pc
