// Little-endian fields of the host's binary records. The records are read
// into byte buffers and taken apart here, field by field, so that the layout
// on disk never depends on how the compiler lays out a struct.
#pragma once

#include <cstddef>
#include <cstdint>

inline std::uint16_t readLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void writeLe16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void writeLe32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A fixed-width text field: up to `width` bytes, ending at the first NUL,
// into a buffer of `capacity` bytes that always ends in a NUL.
inline void readTextField(char* destination, std::size_t capacity, const std::uint8_t* field, std::size_t width) {
    if (capacity == 0) return;
    std::size_t n = 0;
    while (n < width && n + 1 < capacity && field[n] != 0) {
        destination[n] = static_cast<char>(field[n]);
        ++n;
    }
    destination[n] = '\0';
}
// The text into a field of `width` bytes, cut to fit and padded with NULs.
inline void writeTextField(std::uint8_t* field, std::size_t width, const char* text) {
    std::size_t n = 0;
    for (; n < width && text[n] != '\0'; ++n) field[n] = static_cast<std::uint8_t>(text[n]);
    for (; n < width; ++n) field[n] = 0;
}
