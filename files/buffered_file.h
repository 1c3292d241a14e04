// BufferedFile: a DOS handle with one buffer that serves either for reading
// (text lines or blocks) or for writing, never both at once. All disk traffic
// goes through the checked (retrying) operations.
#pragma once

#include <cstdint>

#include "platform/dos.h"

// The low byte's access and sharing bits are DOS's open code; the others are
// the buffered file's own.
inline constexpr std::uint16_t OPEN_READ = dos::open::READ;
inline constexpr std::uint16_t OPEN_WRITE = dos::open::WRITE;
inline constexpr std::uint16_t OPEN_READWRITE = dos::open::READ_WRITE;
inline constexpr std::uint16_t OPEN_APPEND = 4;
inline constexpr std::uint16_t OPEN_CREATE = 8;
inline constexpr std::uint16_t OPEN_DENY_ALL = dos::open::DENY_ALL;
inline constexpr std::uint16_t OPEN_DENY_WRITE = dos::open::DENY_WRITE;
inline constexpr std::uint16_t OPEN_DENY_READ = dos::open::DENY_READ;
inline constexpr std::uint16_t OPEN_DENY_NONE = dos::open::DENY_NONE;
inline constexpr std::uint16_t OPEN_DUPLICATE = 0x100;
// Create a file that must not exist yet (DOS 5Bh): no existing file or host
// link of that name is ever opened. The handle is read-write, compatibility
// sharing, whatever the other bits ask.
inline constexpr std::uint16_t OPEN_CREATE_NEW = 0x200;
// The name must be a file on a disk (DOS open code bit FILE_ONLY): a host
// link in its place, a FIFO or a device node is refused as access denied and
// reported, never followed or opened. A missing file is made as a new one
// (create-new), so a link to nowhere is not followed either. For the host's
// files written in place.
inline constexpr std::uint16_t OPEN_FILE_ONLY = 0x400;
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
// 0, or -1 when the buffered bytes could not be written: they stay buffered
// and nothing moves (the failure is in FileError).
int rewindBufferedFile(BufferedFile* file);
int closeBufferedFile(BufferedFile* file);
void freeAllFileBuffers();
