#include "files/buffered_file.h"

#include <algorithm>
#include <cstring>

#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "platform/arena.h"
#include "platform/dos.h"

namespace {

inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t LF = 0x0A;

bool inTable(int handle) { return handle >= 0 && handle < FILE_TABLE_HANDLES; }

// Take `wanted` bytes from the near heap, halving down to 64 while memory is
// short. Returns the buffer and its size, or null.
std::uint8_t* allocateBuffer(std::uint16_t wanted, std::uint16_t& got) {
    std::uint16_t size = wanted;
    for (;;) {
        if (auto* block = static_cast<std::uint8_t*>(pc::heapAlloc(pc::Heap::NEAR, size))) {
            got = size;
            return block;
        }
        if (size <= MIN_FILE_BUFFER) return nullptr;
        size = static_cast<std::uint16_t>(std::max<int>(size / 2, MIN_FILE_BUFFER));
    }
}

void releaseBuffer(std::uint8_t* buffer) { pc::heapFree(pc::Heap::NEAR, buffer); }

bool writable(const BufferedFile* file) { return (file->flags & BF_ACCESS_MASK) != 0; }

// Write the buffered bytes when the buffer holds unwritten data. A failure
// leaves them buffered and dirty: a seek or rewind that went on would drop
// them, and the caller would never learn that they are lost.
int writePending(BufferedFile* file) {
    if (!writable(file) || !(file->flags & BF_DIRTY)) return 0;
    return checkedWrite(file->handle, file->buffer, file->position);
}

// The buffer is full: write all of it. On failure it stays full and dirty, so
// the next write or the close tries the same bytes again.
int writeFullBuffer(BufferedFile* file) {
    if (checkedWrite(file->handle, file->buffer, file->size) == -1) return -1;
    file->position = 0;
    file->flags &= static_cast<std::uint8_t>(~BF_DIRTY);
    return 0;
}

int appendToBuffer(const std::uint8_t* source, std::uint32_t count, BufferedFile* file) {
    if (file->buffer == nullptr || file->size == 0) {
        // Lost its buffer (setFileBufferSize failed): never write through it.
        fileError.code = ERR_NO_BUFFER_MEMORY;
        return -1;
    }
    while (count > 0) {
        if (file->position >= file->size) {
            if (writeFullBuffer(file) == -1) return -1;
            continue;
        }
        const std::uint32_t room = file->size - file->position;
        const std::uint32_t take = std::min(room, count);
        std::memcpy(file->buffer + file->position, source, take);
        file->position = static_cast<std::uint16_t>(file->position + take);
        file->flags |= BF_DIRTY;
        source += take;
        count -= take;
        if (file->position == file->size && writeFullBuffer(file) == -1) return -1;
    }
    return 0;
}

// Refill an empty reading buffer. 1 with bytes loaded, 0 for a load that
// brought nothing (end of file), -1 for a read failure.
int loadBuffer(BufferedFile* file, bool textMode) {
    const std::int32_t got = checkedRead(file->handle, file->buffer, file->size);
    if (got == -1) return -1;
    std::int32_t count = got;
    if (textMode) {
        if (std::uint8_t* mark = const_cast<std::uint8_t*>(findByte(file->buffer, dos::END_OF_FILE_MARK, static_cast<std::uint16_t>(got)))) {
            *mark = 0;
            count = static_cast<std::int32_t>(mark - file->buffer);
            file->flags |= BF_EOF;
            file->filled = static_cast<std::uint16_t>(count);
            file->position = 0;
            return 1;
        }
    }
    if (fileError.code == ERR_SHORT_READ) {
        file->flags |= BF_EOF;
        if (got == 0) return 0;
    }
    file->filled = static_cast<std::uint16_t>(count);
    file->position = 0;
    return 1;
}

// A missing file that must be a file: made new (nothing of that name, not
// even a link to nowhere, is followed), then opened as asked. One that
// another node made meanwhile, or a link found in its place, goes to the
// open, which takes the file or refuses the link.
int createThenOpen(const char* path, std::uint8_t code) {
    int created = createNewFile(path, 0);
    if (created < 0 && fileError.code != dos::error::FILE_EXISTS) created = checkedCreateNew(path, 0);
    if (created < 0 && fileError.code != dos::error::FILE_EXISTS) return -1;
    if (created >= 0) closeFile(created);
    return checkedOpen(path, code);
}

}  // namespace

int openBufferedFile(const char* path, std::uint16_t flags, BufferedFile* file) {
    const bool fileOnly = (flags & OPEN_FILE_ONLY) != 0;
    const std::uint8_t code =
        static_cast<std::uint8_t>((flags & OPEN_CODE_MASK) | (fileOnly ? dos::open::FILE_ONLY : 0));
    int handle;
    if (flags & OPEN_DUPLICATE) {
        handle = duplicateHandle(file->handle);
    } else if (flags & OPEN_APPEND) {
        handle = checkedOpenAppend(path, code);
    } else if (flags & OPEN_CREATE_NEW) {
        handle = checkedCreateNew(path, 0);
    } else if (flags & OPEN_CREATE) {
        handle = checkedCreate(path, code, 0);
    } else {
        handle = openFile(path, code);
        if (handle == -1) {
            // A refused search is no sign that the file is missing: creating
            // it then would cut the file to nothing.
            if ((code & BF_ACCESS_MASK) != 0 && findFirst(path) == FIND_NONE && findFoundNothing()) {
                handle = fileOnly ? createThenOpen(path, code) : checkedCreate(path, code, 0);
            } else {
                handle = checkedOpen(path, code);
            }
        }
    }
    file->handle = static_cast<std::int16_t>(handle);
    if (handle == -1) return -1;

    std::uint16_t size = 0;
    std::uint8_t* buffer = allocateBuffer(DEFAULT_FILE_BUFFER, size);
    if (buffer == nullptr) {
        fileError.code = ERR_NO_BUFFER_MEMORY;
        closeFile(handle);
        file->handle = -1;
        return -1;
    }
    file->buffer = buffer;
    file->size = size;
    file->position = 0;
    file->filled = 0;
    file->flags = static_cast<std::uint8_t>(flags & BF_ACCESS_MASK);
    if (inTable(handle)) fileTable.buffers[handle] = buffer;
    return 0;
}

int setFileBufferSize(BufferedFile* file, std::uint16_t newSize) {
    if (newSize == file->size) return 0;
    flushBufferedFile(file);
    releaseBuffer(file->buffer);
    file->buffer = nullptr;
    std::uint16_t size = 0;
    std::uint8_t* buffer = allocateBuffer(newSize, size);
    const int handle = file->handle;
    if (buffer == nullptr) {
        fileError.code = ERR_NO_BUFFER_MEMORY;
        if (inTable(handle)) fileTable.buffers[handle] = nullptr;
        closeFile(handle);
        // Without a buffer the object must not be used until it is reopened;
        // a closed handle number could meanwhile name another file.
        file->size = 0;
        file->handle = -1;
        return -1;
    }
    file->buffer = buffer;
    file->size = size;
    if (inTable(handle)) fileTable.buffers[handle] = buffer;
    return 0;
}

int readTextLine(char* destination, std::uint16_t capacity, BufferedFile* file) {
    if (capacity < 2 || file->buffer == nullptr) return -1;   // no room for a character and the NUL
    std::uint16_t remaining = static_cast<std::uint16_t>(capacity - 1);
    char* out = destination;
    for (;;) {
        if (file->position >= file->filled) {
            if (file->flags & BF_EOF) return -1;
            if (loadBuffer(file, true) <= 0) return -1;
        }
        if (file->position < file->filled && file->buffer[file->position] == LF) {
            ++file->position;
            // A file whose last load holds only the LF of its last CR LF has
            // no further line: not an empty one.
            if (file->position >= file->filled && (file->flags & BF_EOF) && out == destination) return -1;
        }

        const std::uint8_t* start = file->buffer + file->position;
        const std::uint16_t unread = static_cast<std::uint16_t>(file->filled > file->position ? file->filled - file->position : 0);
        const std::uint8_t* cr = findByte(start, CR, unread);
        if (cr != nullptr) {
            const std::uint16_t length = static_cast<std::uint16_t>(cr - start);
            if (length < remaining) {
                std::memcpy(out, start, length);
                out[length] = '\0';
                // Past the CR and the line feed that should follow it.
                file->position = static_cast<std::uint16_t>(file->position + length + 2);
                return 0;
            }
            std::memcpy(out, start, remaining);
            out[remaining] = '\0';
            file->position = static_cast<std::uint16_t>(file->position + remaining);
            return 0;
        }
        if (unread >= remaining) {
            std::memcpy(out, start, remaining);
            out[remaining] = '\0';
            file->position = static_cast<std::uint16_t>(file->position + remaining);
            return 1;
        }
        std::memcpy(out, start, unread);
        out += unread;
        remaining = static_cast<std::uint16_t>(remaining - unread);
        file->filled = 0;
        file->position = 0;
        if (file->flags & BF_EOF) {
            *out = '\0';
            return 1;
        }
    }
}

std::int32_t readBytes(void* destination, std::uint16_t count, BufferedFile* file) {
    if (file->buffer == nullptr) return -1;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint16_t copied = 0;
    while (copied < count) {
        if (file->position >= file->filled) {
            if (file->flags & BF_EOF) return copied;
            if (loadBuffer(file, false) <= 0) return -1;
        }
        const std::uint16_t take = std::min<std::uint16_t>(static_cast<std::uint16_t>(count - copied),
                                                           static_cast<std::uint16_t>(file->filled - file->position));
        std::memcpy(out + copied, file->buffer + file->position, take);
        file->position = static_cast<std::uint16_t>(file->position + take);
        copied = static_cast<std::uint16_t>(copied + take);
    }
    return copied;
}

int writeText(const char* text, BufferedFile* file) {
    if (text[0] == '\0') return 0;
    return appendToBuffer(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint32_t>(std::strlen(text)), file);
}

int writeBytes(const void* source, std::uint16_t count, BufferedFile* file) {
    if (file->buffer == nullptr) {
        // Not even a cut may be queued on an object that lost its buffer: its
        // handle is gone, and a later flush would write through -1.
        fileError.code = ERR_NO_BUFFER_MEMORY;
        return -1;
    }
    if (!(file->flags & BF_DIRTY) && file->position != 0) {
        // The buffer holds data from reading: drop it.
        file->position = 0;
        file->filled = 0;
    }
    if (count == 0) {
        // Marks the buffer dirty: the next flush writes 0 bytes, which cuts the file there.
        file->flags |= BF_DIRTY;
        return 0;
    }
    return appendToBuffer(static_cast<const std::uint8_t*>(source), count, file);
}

int flushBufferedFile(BufferedFile* file) {
    int result = 0;
    if (writable(file) && (file->flags & BF_DIRTY)) {
        if (checkedWrite(file->handle, file->buffer, file->position) == -1) result = -1;
        if (commitFile(file->handle) == -1) result = -1;
    }
    file->position = 0;
    file->filled = 0;
    file->flags &= static_cast<std::uint8_t>(~(BF_EOF | BF_DIRTY));
    return result;
}

std::int32_t seekBufferedFile(BufferedFile* file, std::int32_t offset, std::uint8_t origin) {
    if (origin > dos::seek::FROM_END) return -1;
    if (writable(file) && (file->flags & BF_DIRTY)) {
        if (writePending(file) == -1) return -1;
        file->position = 0;
        file->filled = 0;
        file->flags &= static_cast<std::uint8_t>(~BF_DIRTY);
    }
    std::int32_t target = offset;
    std::uint8_t dosOrigin = origin;
    if (origin == dos::seek::FROM_START) {
        const std::int32_t current = seekFile(file->handle, 0, dos::seek::FROM_CURRENT);
        if (current != -1 && offset < current && offset >= current - file->filled) {
            file->position = static_cast<std::uint16_t>(offset - (current - file->filled));
            file->flags &= static_cast<std::uint8_t>(~BF_EOF);
            return offset;
        }
    } else if (origin == dos::seek::FROM_CURRENT) {
        const std::int32_t unread = static_cast<std::int32_t>(file->filled) - file->position;
        const std::int32_t current = seekFile(file->handle, 0, dos::seek::FROM_CURRENT);
        if (offset <= unread && static_cast<std::int32_t>(file->position) + offset >= 0) {
            file->position = static_cast<std::uint16_t>(file->position + offset);
            return current - unread + offset;
        }
        target = current - unread + offset;
        dosOrigin = dos::seek::FROM_START;
    }
    const std::int32_t result = seekFile(file->handle, target, dosOrigin);
    file->position = 0;
    file->filled = 0;
    if (result == -1) {
        file->flags |= BF_EOF;
        return -1;
    }
    file->flags &= static_cast<std::uint8_t>(~BF_EOF);
    return result;
}

int rewindBufferedFile(BufferedFile* file) {
    if (writePending(file) == -1) return -1;
    // A refused seek leaves the handle where it stood: a write that follows
    // would land there, not at the start.
    if (seekFile(file->handle, 0, dos::seek::FROM_START) == -1) return -1;
    file->position = 0;
    file->filled = 0;
    file->flags &= static_cast<std::uint8_t>(~(BF_EOF | BF_DIRTY));
    fileError.code = 0;
    return 0;
}

int closeBufferedFile(BufferedFile* file) {
    if (file->handle <= 0) return 0;
    int result = 0;
    const int handle = file->handle;
    if (inTable(handle) && fileTable.buffers[handle] != nullptr) {
        if (file->flags & BF_DIRTY) result = checkedWrite(handle, file->buffer, file->position);
        releaseBuffer(fileTable.buffers[handle]);
        fileTable.buffers[handle] = nullptr;
        closeFile(handle);
    }
    *file = BufferedFile{};
    return result;
}

void freeAllFileBuffers() {
    for (int handle = FILE_TABLE_HANDLES - 1; handle >= 1; --handle) {
        releaseBuffer(fileTable.buffers[handle]);
        fileTable.buffers[handle] = nullptr;
    }
}
