// QVXTEXT prompt records: the host's numbered 80-byte prompts and messages,
// one file per language, and the one way host messages reach the caller.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint16_t SHOW_BEEP = 0x2000;
inline constexpr std::uint16_t SHOW_NEWLINE_BEFORE = 0x40;
inline constexpr std::uint16_t SHOW_NEWLINE_AFTER = 0x20;
inline constexpr std::uint16_t SHOW_EXTRA_NEWLINE = 0x80;
inline constexpr std::uint16_t SHOW_LOG_INDENTED = 0x100;
inline constexpr std::uint16_t SHOW_LOG = 0x200;

inline constexpr int QVX_TEXT_RECORD_SIZE = 80;
inline constexpr int QVX_TEXT_BUFFER_SIZE = 81;   // attribute, 79 text bytes, NUL
inline constexpr int QVX_TEXT_COLUMNS = 79;
inline constexpr int OP_TEXT_SIZE = 80;
// The offset of a record is a 16-bit number: records 0 to 819 can be reached.
inline constexpr std::uint16_t LAST_QVX_TEXT_RECORD = 819;
inline constexpr std::int32_t QVX_TEXT_MIN_SIZE = 49280;   // records 0 to 615
inline constexpr char QVX_TEXT_VERSION[] = "14.5";

// Colour digit to PC attribute; attribute 0 leaves the current colour.
inline constexpr std::uint8_t QVXTEXT_COLORS[10] = {0x00, 0x0C, 0x0A, 0x0E, 0x09, 0x0D, 0x0B, 0x0F, 0x03, 0x00};

inline constexpr std::uint16_t RECORD_LOCAL_DOWNLOAD_PATH = 17;
inline constexpr std::uint16_t RECORD_LOCAL_UPLOAD_PATH = 19;
inline constexpr std::uint16_t RECORD_INPUT_HELP_FIRST = 340;
inline constexpr std::uint16_t RECORD_INPUT_HELP_LAST = 343;

struct QvxTextState {
    int qvxTextHandle = 0;           // 0 when no QVXTEXT file is open
    char opText[OP_TEXT_SIZE] = {};  // the text a record's "@OPTEXT@" stands for
    std::uint8_t reading = 0;        // a record read is under way (see readQvxText)
};
extern QvxTextState qvxTextState;

// Opens qvxTextDir + "QVXTEXT" + extension and keeps the extension (at most 4
// characters) as the language in use, in QvxSys (the exchange file hands it
// back to the host and text files pick language variants by it), and
// closes the file that was open before. A missing file, a record 0 without
// "14.5" or a file shorter than 616 records ends the program (fatalExit).
int openQvxText(const char* extension);
void closeQvxText();
// What openQvxText would end the door with for `extension`, without ending
// it or keeping the file: null when the file would be taken, else the words
// its fatal message puts after the path, which goes to `path`.
const char* qvxTextRefusal(const char* extension, char* path, std::size_t pathSize);

// Reads and prepares record n into an 81-byte buffer: byte 0 the attribute,
// then the text without its trailing blanks, '~' as blanks, and the first
// "@OPTEXT@" replaced by opText (an empty opText removes the placeholder; a
// result longer than 79 characters keeps it).
//
// Empty records (attribute 0, no text), which show as nothing:
//  - while no file is open (qvxTextHandle 0): handle 0 is standard input,
//    and the rebuild, which never opens the file, lands here when its
//    file-error report shows record 356;
//  - numbers above 819, which the 16-bit offset would wrap into other records;
//  - a read that fails for good or ends before the record (beyond the end of
//    the file); a record cut by the end of the file has blanks for the rest;
//  - a read made while another record read is being retried: the retry's own
//    "still trying" message reads the same file and would otherwise retry
//    again inside itself without end.
// A colour byte that is not a digit gives attribute 0 (the colour stays).
void readQvxText(std::uint16_t record, char* buffer);
void prepareQvxText(std::uint16_t record, char* buffer);
// Shows record n: the flags above, its colour when the caller has graphics,
// macros expanded; a text that starts (after blanks) with '%' names a text
// file to show in its place, followed by the rest after a blank, or nothing
// after a '+'.
void showQvxText(std::uint16_t record, std::uint16_t flags);
// Prints as many blanks as the record's prepared text is long, plus one.
void eraseQvxText(std::uint16_t record);
void replaceChars(char* text, char from, char to);
int showInputHelp(std::uint16_t kind);
