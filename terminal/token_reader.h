// The command-token reader: an answer or command line cut into tokens in
// place, read one token at a time. The more prompt's answer goes through it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char TOKEN_SEPARATOR = '\x01';

struct TokenReader {
    char* position = nullptr;   // the token nextToken gives next
};
extern TokenReader tokenReader;

using TokenPosition = char*;

// Prepares the text for nextToken: runs of blanks become one, letters upper
// case, blanks and ';' separators (one that ends the text becomes its end).
// A token NS is taken out with one separator beside it and switches the
// display to non-stop; any other answer sets paging back on unless non-stop.
// Returns the number of tokens (0 for an empty text or one that held only NS).
int setTokens(char* text);
// The token at the position, NUL-terminated in place; the position moves past
// it, except at the last token, which further calls give again.
char* nextToken();
// Copies the token at the position (at most `maximum` characters) and a NUL
// into the buffer, without moving.
void copyToken(char* buffer, std::size_t maximum);
TokenPosition saveTokenPosition();
void restoreTokenPosition(TokenPosition position);
