// QVXTEXT prompt records: the host's numbered 80-byte prompts and messages.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t SHOW_BEEP = 0x2000;
inline constexpr std::uint16_t SHOW_NEWLINE_BEFORE = 0x40;
inline constexpr std::uint16_t SHOW_NEWLINE_AFTER = 0x20;
inline constexpr std::uint16_t SHOW_EXTRA_NEWLINE = 0x80;
inline constexpr std::uint16_t SHOW_LOG_INDENTED = 0x100;
inline constexpr std::uint16_t SHOW_LOG = 0x200;

inline constexpr int QVX_TEXT_RECORD_SIZE = 80;
inline constexpr int QVX_TEXT_BUFFER_SIZE = 81;   // attribute, 79 text bytes, NUL
inline constexpr int OP_TEXT_SIZE = 80;

struct QvxTextState {
    int qvxTextHandle = 0;           // 0 when no QVXTEXT file is open
    char opText[OP_TEXT_SIZE] = {};  // the text a record's "@OPTEXT@" stands for
};
extern QvxTextState qvxTextState;

// Record n into an 81-byte buffer: byte 0 the attribute, then the text.
// Nothing opens a QVXTEXT file yet and the file is not read: every record
// comes back empty (attribute 0, no text), and "@OPTEXT@" is not replaced.
void readQvxText(std::uint16_t record, char* buffer);
void showQvxText(std::uint16_t record, std::uint16_t flags);
