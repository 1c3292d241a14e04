#include "util/visible_text.h"

#include <cstdint>
#include <cstdio>

std::size_t visibleText(char* out, std::size_t capacity, const char* text) {
    if (capacity == 0) return 0;
    std::size_t used = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<std::uint8_t>(*p);
        char form[8];
        std::size_t length = 1;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(form, sizeof form, "\\x%02X", c);
            length = 4;
        } else {
            form[0] = static_cast<char>(c);
        }
        if (used + length >= capacity) break;
        for (std::size_t i = 0; i < length; ++i) out[used++] = form[i];
    }
    out[used] = '\0';
    return used;
}
