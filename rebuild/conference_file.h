// The host's conference data file: a 2-byte record size, then one record per
// conference. It lies beside CNAMES under the same path with ".@@@" added.
#pragma once

#include <cstdint>

inline constexpr int CONFERENCE_RECORD_SIZE = 548;
// Room for any CNAMES path a QUORVEX.DAT line can hold (79 characters) and
// the ".@@@" suffix.
inline constexpr int CONFERENCE_PATH_SIZE = 84;
// The reader takes the file in blocks of this size: a board's records are
// read in order, and one read per record would leave the run waiting on
// system calls rather than the disk.
inline constexpr int CONFERENCE_READ_AHEAD = 16384;

// Offsets of the record's fields; the meaning of all but the name is the
// host's, the rebuild only copies them into CNAMES.
namespace conf {
inline constexpr int NAME = 0, NAME_WIDTH = 14;
}

struct ConferenceRecord {
    std::uint8_t bytes[CONFERENCE_RECORD_SIZE] = {};
};

struct ConferenceFile {
    ConferenceRecord record;                 // belongs to the object; the operations do not use it
    char path[CONFERENCE_PATH_SIZE] = {};
    std::int16_t handle = 0;                 // 0: not open
    std::int16_t recordSize = 0;             // from the file's first two bytes
    // Bytes of the file from readAheadStart on, as the last block read found them.
    std::uint8_t readAhead[CONFERENCE_READ_AHEAD] = {};
    std::int64_t readAheadStart = 0;
    std::int32_t readAheadLength = 0;
    std::int64_t position = -1;              // where the handle stands, -1 when not known
};

// Opens the data file and reads its record size. Without an object one is
// allocated; null when that fails. Every other failure ends the program with
// exit status 1 after its message.
ConferenceFile* openConferenceFile(ConferenceFile* file, const char* path);
// Reads conference n into the record; returns only when the whole record
// was read (the program ends with status 1 otherwise).
void readConference(ConferenceFile* file, std::int32_t conferenceNumber, ConferenceRecord* record);
// The same without the copy: conference n's CONFERENCE_RECORD_SIZE bytes,
// valid until the next read of the file. They lie in the file's block when
// its records are at least that long; a shorter record is filled out with
// zeros in `spare`, which is then what comes back.
const std::uint8_t* conferenceBytes(ConferenceFile* file, std::int32_t conferenceNumber, ConferenceRecord* spare);
inline constexpr int CONFERENCE_KEEP_OBJECT = 0x00;
inline constexpr int CONFERENCE_RELEASE_OBJECT = 0x01;   // only for an object openConferenceFile allocated

// Closes the handle; with CONFERENCE_RELEASE_OBJECT the (allocated) object is
// released too. 0, or -1 when the close failed.
int closeConferenceFile(ConferenceFile* file, int flags);

// The C library's message for a failed open, by DOS error code.
const char* openErrorMessage(std::uint16_t dosError);
