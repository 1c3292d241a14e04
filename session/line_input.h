// Line input: the caller's and the sysop's answers, echoed through the output
// layer so that both screens show the same thing.
//
// Accepted characters come from a CharSet; callers with ANSI may get a
// bracketed field with cursor editing and insert mode; password echo, word
// wrap into the next call, timed input, help topics, the template line and
// the time-left warning are here too.
//
// Every buffer is bounded: a field is at most INPUT_MAX_LENGTH positions
// (one more with word wrap), whatever length the caller of inputLine asks
// for, so the answer buffer never needs more than INPUT_MAX_LENGTH + 2 bytes
// and the carried word always fits wrapCarry; a template wider than
// FIELD_TEMPLATE_MAX is cut to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/tick_timer.h"

inline constexpr std::uint16_t INPUT_PASSWORD = 0x0001;
inline constexpr std::uint16_t INPUT_FIELD = 0x0002;
inline constexpr std::uint16_t INPUT_UPPER = 0x0004;
inline constexpr std::uint16_t INPUT_SPACES = 0x0008;
inline constexpr std::uint16_t INPUT_ERASE_PROMPT = 0x0010;
inline constexpr std::uint16_t INPUT_NEWLINE = 0x0020;
inline constexpr std::uint16_t INPUT_NEWLINE_BEFORE = 0x0040;
inline constexpr std::uint16_t INPUT_EXTRA_NEWLINE = 0x0080;
inline constexpr std::uint16_t INPUT_TEMPLATE = 0x0400;
inline constexpr std::uint16_t INPUT_WORDWRAP = 0x0800;
inline constexpr std::uint16_t INPUT_KEEP_DEFAULT = 0x1000;
inline constexpr std::uint16_t INPUT_HIGH_ASCII = 0x4000;
inline constexpr std::uint16_t INPUT_TIMED = 0x8000;

inline constexpr std::int16_t TIMED_INPUT_TICKS = TICKS_PER_10_SECONDS;   // with the cursor in the first position

// A count byte n, then n bytes of items: a character, or 0 and an inclusive
// low-high range.
using CharSet = const std::uint8_t*;
inline constexpr std::uint8_t CHARS_PRINTABLE[] = {3, 0, 0x20, 0x7E};
inline constexpr std::uint8_t CHARS_YES_NO[] = {2, 'Y', 'N'};
inline constexpr std::uint8_t CHARS_MORE[] = {4, 'G', 'N', 'S', 'Y'};
inline constexpr std::uint8_t CHARS_DIGITS[] = {3, 0, '0', '9'};
inline constexpr std::uint8_t CHARS_LETTERS[] = {6, 0, 'A', 'Z', 0, 'a', 'z'};
inline constexpr std::uint8_t CHARS_NONE[] = {0};

inline constexpr int MORE_ANSWER_SIZE = 8;   // length 3 and room for the editor's 2 spare bytes

inline constexpr int INPUT_MAX_LENGTH = 78;
inline constexpr int FIELD_TEMPLATE_MAX = 77;
inline constexpr std::size_t WRAP_CARRY_SIZE = 80;

struct LineInput {
    char wrapCarry[WRAP_CARRY_SIZE] = {};   // the word carried from a word-wrapped line to the next input
};
extern LineInput lineInput;

inline constexpr int INPUT_ENTERED = 0;
inline constexpr int INPUT_HELP = 1;
inline constexpr int INPUT_INTERRUPTED = 2;

// The answer buffer holds at least length + 2 bytes. 0, 1 help, 2 interrupted.
int inputLine(char* answer, std::uint16_t length, std::uint16_t flags, std::uint16_t helpTopic, CharSet chars);
// Shows QVXTEXT record `record` as the prompt and reads the answer; asks again
// after help or an interruption. Returns 0.
int inputWithQvxText(char* answer, std::uint16_t record, std::uint16_t length, std::uint16_t flags,
                     std::uint16_t helpTopic, CharSet chars);
// The same with a text prompt (macros expanded) in its attribute.
int inputWithPrompt(char* answer, const char* prompt, std::uint8_t attribute, std::uint16_t length,
                    std::uint16_t flags, std::uint16_t helpTopic, CharSet chars);
// A number: the default shown as its digits; an empty answer gives 0, one
// beyond the type's range its largest or smallest value.
std::int32_t inputLong(std::int32_t value, const char* prompt, std::uint8_t attribute, std::uint16_t length,
                       std::uint16_t flags, std::uint16_t helpTopic);
std::int16_t inputNumber(std::int16_t value, const char* prompt, std::uint8_t attribute, std::uint16_t length,
                         std::uint16_t flags, std::uint16_t helpTopic);
// "(" + length positions + ")": dashes for an empty text or a password, else
// the text padded with blanks.
void showFieldTemplate(const char* text, std::uint16_t length, std::uint16_t flags);
