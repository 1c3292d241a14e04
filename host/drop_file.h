// Drop files of other BBS packages: DOOR32.SYS and DOOR.SYS. A board that
// writes no QUORVEX.SYS hands its door the caller in one of these two text
// files, named on the door's command line by DOS_DROPFILE. Door start-up then
// takes the caller from the drop file into the same session state the
// exchange file fills, and hands nothing back: neither format has a
// write-back, so no QUORVEX.SYS is ever written for such a board.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/users_sys.h"

enum class DropFileKind : std::uint8_t {
    NONE = 0,        // no drop file read (none named, or it was refused)
    DOOR32_SYS = 1,  // 11 lines
    DOOR_SYS = 2,    // 52 lines
};

inline constexpr std::size_t DROP_FILE_PATH_SIZE = 256;
inline constexpr std::size_t DROP_FILE_MESSAGE_SIZE = DROP_FILE_PATH_SIZE + 256;
inline constexpr int DOOR32_SYS_LINES = 11;
inline constexpr int DOOR_SYS_LINES = 52;
// The longest line kept of a drop file; a longer one is too long for every field.
inline constexpr std::size_t DROP_FILE_LINE_SIZE = 128;

// What the drop file said of the caller, as read. The session state it fills
// (DoorState, QvxSys, SessionClock, DoorUser) is the exchange file's; this
// keeps the fields besides, and what start-up needs again after USERS.SYS.
struct DropFile {
    DropFileKind kind = DropFileKind::NONE;
    std::uint8_t named = 0;                    // DOS_DROPFILE was set: the session is the drop file's
    char path[DROP_FILE_PATH_SIZE] = {};       // the file as named
    std::uint8_t commType = 0;                 // DOOR32.SYS: 0 local, 1 serial, 2 telnet; DOOR.SYS: 0 local, 1 a port
    std::int32_t handle = -1;                  // DOOR32.SYS comm type 2: the inherited socket
    std::int32_t bps = 0;                      // the speed as the file gives it
    std::int32_t userRecord = 0;
    char userName[USER_NAME_SIZE] = {};        // the caller's real name
    char alias[USER_NAME_SIZE] = {};           // the handle or alias; no macro shows it
    char city[users_sys::CITY_WIDTH + 1] = {}; // DOOR.SYS only
    std::int16_t securityLevel = 0;
    std::int16_t minutesLeft = 0;
    std::uint8_t emulation = 0;                // DOOR32.SYS 0-4; DOOR.SYS: 0 "NG", 1 "GR", 7 "7E"
    std::int16_t node = 0;
    std::int16_t pageLength = -1;              // DOOR.SYS screen length; -1: the file gives none
    char message[DROP_FILE_MESSAGE_SIZE] = {}; // why the file was refused; empty when it was taken
};
extern DropFile dropFile;

// Whether DOS_DROPFILE is set (also when empty): the caller then comes from
// the drop file it names, never from QUORVEX.SYS.
bool dropFileNamed();
// Door start-up's reader in place of readQvxSys: takes the caller from the
// file DOS_DROPFILE names. A bad file is reported on standard error (and the
// local screen when there is one) with its name, line and fault, and leaves
// no caller (commMode 0). Either way the session hands nothing back.
void readDropFile();
// The same from a named file (a host path or a DOS path). 0 when a caller
// was taken, -1 after the report.
int readDropFileFrom(const char* path);
// USERS.SYS for a drop file's caller, for a door that asks for it: loaded
// and later updated as usual when the host folder holds one (the drop
// file's name and security stay the caller's), and not needed when it does
// not: the door then runs with the drop file's fields. Nothing is loaded for
// no caller. 0, or -1 when a USERS.SYS there could not be loaded.
int readDropFileUsersSys(std::uint16_t flags);
