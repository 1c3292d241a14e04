// Text file display: host text files (bulletins, news, help screens) shown
// line by line with their macros, in the most specific variant that exists
// for the caller (security level, graphics, language), and '%' lines that
// show another file in their place.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t VARIANT_GRAPHICS = 1;
inline constexpr std::uint16_t VARIANT_SECURITY = 2;
inline constexpr std::uint16_t VARIANT_LANGUAGE = 4;
inline constexpr std::uint16_t VARIANT_ALL = 7;

inline constexpr int TEXT_NAME_SIZE = 66;            // a name and each variant: 65 characters
inline constexpr int TEXT_LINE_SIZE = 2048;          // a line: 2,047 characters
inline constexpr std::uint16_t RECORD_FILE_MISSING = 326;

// Files shown inside one another through '%' lines (and '%' records) at
// most: the outer one counts. A file that names itself, or two that name each
// other, would otherwise open files until the 20 DOS handles run out and the
// too-many-files report ended the door. A '%' line past the limit prints as
// an ordinary line.
inline constexpr int MAX_TEXT_FILE_DEPTH = 4;

inline constexpr int TEXT_SHOWN = 0;
inline constexpr int TEXT_STOPPED = -1;     // the caller stopped the output
inline constexpr int TEXT_NOT_FOUND = -2;   // no variant exists, it cannot be opened, or nested too deep

struct TextFileState {
    int depth = 0;   // displayTextFile calls under way
};
extern TextFileState textFileState;

int displayTextFile(const char* name, std::uint16_t flags);
// Replaces the name (a buffer of TEXT_NAME_SIZE bytes) by the variant chosen,
// or by an empty text when none exists.
void resolveTextFile(char* name, std::uint16_t flags);
void tryNameVariants(char* name, const char* security, const char* graphics, const char* language);
// 1 when the part after the last '\' (or after a drive and ':') follows the
// 8.3 rule, else 0.
int isValidFileName(const char* path);
