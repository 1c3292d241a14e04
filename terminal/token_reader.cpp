#include "terminal/token_reader.h"

#include <cstring>

#include "terminal/output.h"
#include "util/program_state.h"

PROGRAM_STATE(TokenReader, tokenReader);

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Removes the first NS token and one separator beside it. True when found.
bool removeNonStop(char* text) {
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i + 1 < length; ++i) {
        const bool atStart = i == 0 || text[i - 1] == TOKEN_SEPARATOR;
        if (!atStart || text[i] != 'N' || text[i + 1] != 'S') continue;
        const char after = text[i + 2];
        if (after != '\0' && after != TOKEN_SEPARATOR) continue;
        std::size_t from = i;
        std::size_t to = i + 2;
        if (after == TOKEN_SEPARATOR) {
            ++to;                      // NS and the separator after it
        } else if (i > 0) {
            --from;                    // the last token: the separator before it
        }
        std::memmove(text + from, text + to, length - to + 1);
        return true;
    }
    return false;
}

}  // namespace

int setTokens(char* text) {
    tokenReader.position = text;
    if (text[0] == '\0') return 0;
    // Runs of blanks to one blank, upper case.
    std::size_t out = 0;
    for (std::size_t in = 0; text[in] != '\0'; ++in) {
        if (text[in] == ' ' && out > 0 && text[out - 1] == ' ') continue;
        text[out++] = upper(text[in]);
    }
    text[out] = '\0';
    for (std::size_t i = 0; i < out; ++i) {
        if (text[i] != ' ' && text[i] != ';') continue;
        text[i] = i + 1 == out ? '\0' : TOKEN_SEPARATOR;
    }
    if (removeNonStop(text)) {
        doorState.nonStop = 1;
        setPaging(PAGING_OFF);
        if (text[0] == '\0') return 0;
    } else {
        doorState.nonStop = 0;
        setPaging(PAGING_UNLESS_NONSTOP);
    }
    int tokens = 1;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == TOKEN_SEPARATOR) ++tokens;
    }
    return tokens;
}

char* nextToken() {
    char* token = tokenReader.position;
    if (token == nullptr) return nullptr;
    char* end = token;
    while (*end != '\0' && *end != TOKEN_SEPARATOR) ++end;
    if (*end == TOKEN_SEPARATOR) {
        *end = '\0';
        tokenReader.position = end + 1;
    }
    return token;
}

void copyToken(char* buffer, std::size_t maximum) {
    std::size_t n = 0;
    const char* token = tokenReader.position;
    if (token != nullptr) {
        while (n < maximum && token[n] != '\0' && token[n] != TOKEN_SEPARATOR) {
            buffer[n] = token[n];
            ++n;
        }
    }
    buffer[n] = '\0';
}

TokenPosition saveTokenPosition() { return tokenReader.position; }
void restoreTokenPosition(TokenPosition position) { tokenReader.position = position; }
