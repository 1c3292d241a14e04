// Edits of NUL-terminated texts, number texts and name case.
#include "util/text_edit.h"

#include <cstring>

namespace {

constexpr char lowerOf(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upperOf(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int appendChar(char* text, char c, std::size_t capacity) {
    const std::size_t length = std::strlen(text);
    if (length + 2 > capacity) {
        return 0;
    }
    text[length] = c;
    text[length + 1] = '\0';
    return 1;
}

int lengthWithoutTrailing(const char* text, char c) {
    int length = static_cast<int>(std::strlen(text));
    while (length > 0 && text[length - 1] == c) {
        --length;
    }
    return length;
}

void stripTrailing(char* text, char c) {
    text[lengthWithoutTrailing(text, c)] = '\0';
}

void stripLeading(char* text, char c) {
    if (c == '\0' || text[0] != c) {
        return;
    }
    std::size_t skip = 0;
    while (text[skip] == c) {
        ++skip;
    }
    std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void copyBounded(char* destination, const char* source, std::size_t size) {
    if (size == 0) {
        return;
    }
    std::size_t length = 0;
    while (length < size - 1 && source[length] != '\0') {
        ++length;
    }
    std::memmove(destination, source, length);
    destination[length] = '\0';
}

int padString(char* text, char fill, int width, std::size_t capacity) {
    const std::size_t length = std::strlen(text);
    if (width <= 0 || length >= static_cast<std::size_t>(width)) {
        return 1;
    }
    if (static_cast<std::size_t>(width) + 1 > capacity) {
        return 0;
    }
    std::memset(text + length, fill, static_cast<std::size_t>(width) - length);
    text[width] = '\0';
    return 1;
}

namespace {

// Decimal text of a 64-bit value (wide enough for the magnitude of any 16- or
// 32-bit value) into the buffer, with a comma between groups of three digits
// when asked, or an empty text when it does not fit.
char* decimalText(char* buffer, std::int64_t value, std::size_t capacity, bool thousands = false) {
    char reversed[32];
    std::size_t n = 0;
    std::int64_t magnitude = value < 0 ? -value : value;
    int digits = 0;
    do {
        if (thousands && digits > 0 && digits % 3 == 0) {
            reversed[n++] = ',';
        }
        reversed[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0) {
        reversed[n++] = '-';
    }
    if (n + 1 > capacity) {
        if (capacity > 0) {
            buffer[0] = '\0';
        }
        return buffer;
    }
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = reversed[n - 1 - i];
    }
    buffer[n] = '\0';
    return buffer;
}

}  // namespace

char* formatThousands(char* buffer, std::int32_t value, std::size_t capacity) {
    return decimalText(buffer, value, capacity, true);
}

std::uint16_t parseHex(const char* text) {
    std::uint16_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (*p >= 'A' && *p <= 'F') {
            digit = *p - 'A' + 10;
        } else if (*p >= 'a' && *p <= 'f') {
            digit = *p - 'a' + 10;
        } else {
            continue;
        }
        value = static_cast<std::uint16_t>((value << 4) | digit);
    }
    return value;
}

void properCase(char* text) {
    if (text[0] == '\0') {
        return;
    }
    for (char* p = text; *p != '\0'; ++p) {
        *p = lowerOf(*p);
    }
    text[0] = upperOf(text[0]);
    // Every look-ahead below tests one character at a time, so none reads
    // past the NUL.
    std::size_t i = 1;
    while (text[i] != '\0') {
        const char c = text[i];
        if (c == ' ') {
            const char* w = text + i + 1;
            if (w[0] == 'd' && w[1] == 'e' && w[2] == ' ') {
                i += 3;   // "de" stays lower case; go on at the space after it
                continue;
            }
            if (w[0] == 'v' && w[1] == 'o' && w[2] == 'n' && w[3] == ' ') {
                i += 4;
                continue;
            }
            if (w[0] == 'i' && w[1] == 'i' && (w[2] == '\0' || w[2] == ' ')) {
                text[i + 1] = 'I';
                text[i + 2] = 'I';
                i += 3;
                continue;
            }
            if (w[0] == 'i' && w[1] == 'i' && w[2] == 'i' && (w[3] == '\0' || w[3] == ' ')) {
                text[i + 1] = 'I';
                text[i + 2] = 'I';
                text[i + 3] = 'I';
                i += 4;
                continue;
            }
            if (w[0] == 'm' && w[1] == 'c') {
                text[i + 3] = upperOf(text[i + 3]);
            }
            text[i + 1] = upperOf(text[i + 1]);
        } else if (c == '\'' || c == '-' || c == '.') {
            text[i + 1] = upperOf(text[i + 1]);
        }
        ++i;
    }
}


char* intToText(char* buffer, std::int16_t value, std::size_t capacity) {
    return decimalText(buffer, value, capacity);
}

char* longToText(char* buffer, std::int32_t value, std::size_t capacity) {
    return decimalText(buffer, value, capacity);
}

int replaceFirst(char* text, const char* find, const char* replacement, std::size_t capacity) {
    const std::size_t f = std::strlen(find);
    // An empty find would "occur" at the front and insert the replacement
    // there; nobody means that.
    if (f == 0) {
        return 0;
    }
    char* match = std::strstr(text, find);
    if (match == nullptr) {
        return 0;
    }
    const std::size_t length = std::strlen(text);
    const std::size_t r = std::strlen(replacement);
    if (capacity == 0 || length - f + r > capacity - 1) {
        return 0;
    }
    char* tail = match + f;
    const std::size_t tailBytes = std::strlen(tail) + 1;   // with its NUL
    // Shorter or equal: copy in, then pull the tail left. Longer: push the
    // tail right first so that the copy does not overwrite it.
    if (f >= r) {
        std::memcpy(match, replacement, r);
        std::memmove(match + r, tail, tailBytes);
    } else {
        std::memmove(match + r, tail, tailBytes);
        std::memcpy(match, replacement, r);
    }
    return 1;
}

int concatTexts(char* dest, std::size_t capacity, std::initializer_list<const char*> texts) {
    if (capacity == 0) {
        return 0;
    }
    // Measure first, so that nothing is written when the whole does not fit.
    std::size_t total = 0;
    for (const char* text : texts) {
        if (text == nullptr) {
            break;
        }
        total += std::strlen(text);
    }
    if (total > capacity - 1) {
        dest[0] = '\0';
        return 0;
    }
    std::size_t at = 0;
    for (const char* text : texts) {
        if (text == nullptr) {
            break;
        }
        const std::size_t n = std::strlen(text);
        std::memmove(dest + at, text, n);   // the first text may be dest itself
        at += n;
    }
    dest[at] = '\0';
    return 1;
}
