// BufferedFile: a DOS handle with one buffer that serves either for reading
// (text lines or blocks) or for writing, never both at once. All disk traffic
// goes through the checked (retrying) operations.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t OPEN_READ = 0;
inline constexpr std::uint16_t OPEN_WRITE = 1;
inline constexpr std::uint16_t OPEN_READWRITE = 2;
inline constexpr std::uint16_t OPEN_APPEND = 4;
inline constexpr std::uint16_t OPEN_CREATE = 8;
inline constexpr std::uint16_t OPEN_DENY_ALL = 0x10;
inline constexpr std::uint16_t OPEN_DENY_WRITE = 0x20;
inline constexpr std::uint16_t OPEN_DENY_READ = 0x30;
inline constexpr std::uint16_t OPEN_DENY_NONE = 0x40;
inline constexpr std::uint16_t OPEN_DUPLICATE = 0x100;
inline constexpr std::uint16_t OPEN_CODE_MASK = 0x73;   // access and sharing bits of the DOS open code

inline constexpr std::uint8_t BF_ACCESS_MASK = 0x03;
inline constexpr std::uint8_t BF_DIRTY = 0x40;
inline constexpr std::uint8_t BF_EOF = 0x80;

inline constexpr std::uint16_t DEFAULT_FILE_BUFFER = 2048;
inline constexpr std::uint16_t MIN_FILE_BUFFER = 64;

struct BufferedFile {
    std::int16_t handle = 0;          // 0 or below: not open
    std::uint8_t* buffer = nullptr;
    std::uint16_t size = 0;
    std::uint16_t position = 0;       // next byte to hand out, or next free byte
    std::uint16_t filled = 0;         // valid bytes when reading
    std::uint8_t flags = 0;           // access bits, BF_DIRTY, BF_EOF
};

int openBufferedFile(const char* path, std::uint16_t flags, BufferedFile* file);
int setFileBufferSize(BufferedFile* file, std::uint16_t newSize);
int readTextLine(char* destination, std::uint16_t capacity, BufferedFile* file);
std::int32_t readBytes(void* destination, std::uint16_t count, BufferedFile* file);
int writeText(const char* text, BufferedFile* file);
int writeBytes(const void* source, std::uint16_t count, BufferedFile* file);
int flushBufferedFile(BufferedFile* file);
std::int32_t seekBufferedFile(BufferedFile* file, std::int32_t offset, std::uint8_t origin);
void rewindBufferedFile(BufferedFile* file);
int closeBufferedFile(BufferedFile* file);
void freeAllFileBuffers();
