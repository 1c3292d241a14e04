// Edits of NUL-terminated texts in the caller's buffers, number texts and
// name case. Nothing here allocates. Every edit that can lengthen a text is
// given the capacity of its buffer (bytes, the NUL included) and never writes
// past it: an edit that would not fit leaves the text as it was and returns 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

inline constexpr std::size_t THOUSANDS_TEXT_SIZE = 15;   // "-2,147,483,648" and a NUL
inline constexpr std::size_t INT_TEXT_SIZE = 7;         // "-32768" and a NUL
inline constexpr std::size_t LONG_TEXT_SIZE = 12;       // "-2147483648" and a NUL

// Appends the character and a new NUL. 1, or 0 (unchanged) when the buffer
// has no room for one more character.
int appendChar(char* text, char c, std::size_t capacity);
// Length of the text without its trailing run of c.
int lengthWithoutTrailing(const char* text, char c);
// Cuts the trailing run of c.
void stripTrailing(char* text, char c);
// Removes the leading run of c by moving the rest to the front.
void stripLeading(char* text, char c);
// Copies source up to its NUL but at most size − 1 characters, then a NUL.
// A size of 0 writes nothing. Overlapping texts are allowed.
void copyBounded(char* destination, const char* source, std::size_t size);
// Pads a text shorter than width with fill up to exactly width characters.
// 1 when the text is now at least width long, 0 (unchanged) when width + 1
// bytes do not fit in capacity.
int padString(char* text, char fill, int width, std::size_t capacity);
// The value in decimal with a comma between groups of three digits
// (-1,200,000). A buffer too small for the text receives an empty text.
// Returns the buffer.
char* formatThousands(char* buffer, std::int32_t value, std::size_t capacity);
// The low 16 bits of the hexadecimal digits of the text; other characters
// are skipped.
std::uint16_t parseHex(const char* text);
// A person's name in name case: "JOHN MCDONALD III" -> "John McDonald III",
// "jean de la tour" -> "Jean de La Tour".
void properCase(char* text);

// The decimal text of a signed 16-bit (intToText) or 32-bit (longToText)
// value. A buffer too small for the text receives an empty text. Returns the
// buffer.
char* intToText(char* buffer, std::int16_t value, std::size_t capacity);
char* longToText(char* buffer, std::int32_t value, std::size_t capacity);

// Replaces the first occurrence of `find` in the text by `replacement`. 1 on
// success; 0, with the text unchanged, when `find` is empty or does not occur
// or when the result would not fit in capacity − 1 characters. The
// replacement must not lie inside the text.
int replaceFirst(char* text, const char* find, const char* replacement, std::size_t capacity);

// The concatenation of the texts in order into dest; a null text ends the
// list early (so a list written with a closing null reads the same). 1 when
// it fits; 0 when it would not fit in capacity − 1 characters, and dest then
// receives an empty text rather than a cut one (a cut path or name could
// name another file). The first text may be dest itself; no later one may
// overlap dest.
int concatTexts(char* dest, std::size_t capacity, std::initializer_list<const char*> texts);
template <typename... Texts>
int concatStrings(char* dest, std::size_t capacity, Texts... texts) {
    return concatTexts(dest, capacity, {static_cast<const char*>(texts)...});
}
