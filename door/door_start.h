// Door start-up: the one call with which a door program takes the caller's
// session over from the host.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint16_t START_KEYBOARD_CHECK = 0x0001;   // drop a caller idle for the keyboard time-out
inline constexpr std::uint16_t START_TIME_CHECK = 0x0002;       // end the session when its time is up
inline constexpr std::uint16_t START_USERS_SYS = 0x0004;        // load the caller's USERS.SYS record
inline constexpr std::uint16_t START_STATUS_LINES = 0x0008;     // the bottom two rows for the sysop's status lines

inline constexpr std::size_t COMMAND_INTERPRETER_SIZE = 66;
inline constexpr std::size_t DOOR_NAME_LENGTH = 20;   // of the name argument; the status line shows it
inline constexpr std::uint8_t FULL_SCREEN_ROWS = 25;
inline constexpr std::uint8_t STATUS_SCREEN_ROWS = 23;

inline constexpr const char* QVX_DAT_NOT_FOUND_MESSAGE = "Can't find quorvex.dat";

// What start-up keeps of its own. The status lines' colours, rows and the
// door's name are the status lines' (StatusLines); the keyboard and time
// switches are in DoorState, where the session monitor reads them.
struct DoorStart {
    char commandInterpreter[COMMAND_INTERPRETER_SIZE] = {};   // COMSPEC, or COMMAND.COM
    std::uint8_t savedBreakState = 0;                         // DOS break checking before start-up
};
extern DoorStart doorStart;

// Takes the session over. 0, or -1 when USERS.SYS was asked for and could not
// be loaded (its message has been shown; everything else stays open). A
// missing QUORVEX.DAT ends the program with exit code 0, a broken host file
// with 99. `timeLimit` 0: no limit of the door's own; `keyboardTimeout` 0:
// the host's (QUORVEX.DAT line 89).
int startDoor(const char* name, std::int16_t timeLimit, std::uint8_t keyboardTimeout, std::uint16_t flags);

// Finds QUORVEX.DAT: the current folder, else QVXDAT; fills qvxDatPath and
// hostDirPrefix of QvxConfig. false when neither names an existing file.
bool findQvxDat();

// The exit action registered when the printer opens.
void closePrinterAtExit();
