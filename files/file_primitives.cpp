#include "files/file_primitives.h"

#include <cstring>

#include "platform/dos.h"
#include "util/program_state.h"

PROGRAM_STATE(FileError, fileError);
PROGRAM_STATE(FileTable, fileTable);
PROGRAM_STATE(FindData, findData);
PROGRAM_STATE(DosVersion, dosVersion);

namespace {

inline constexpr std::uint16_t APPEND_BLOCK = 256;
inline constexpr std::uint16_t FIND_ATTRIBUTES =
    dos::attr::READ_ONLY | dos::attr::HIDDEN | dos::attr::SYSTEM | dos::attr::VOLUME | dos::attr::DIRECTORY;
inline constexpr std::uint8_t MIN_COMMIT_MINOR = 30;   // commit came with DOS 3.30

bool inTable(int handle) { return handle >= 0 && handle < FILE_TABLE_HANDLES; }

void rememberName(int handle, const char* name) {
    if (!inTable(handle)) return;
    std::strncpy(fileTable.names[handle], name, FILE_NAME_SIZE - 1);
    fileTable.names[handle][FILE_NAME_SIZE - 1] = '\0';
}

void opened(int handle, const char* name) {
    fileError.code = 0;
    fileTable.lastHandle = static_cast<std::int16_t>(handle);
    rememberName(handle, name);
}

}  // namespace

void readDosVersion() {
    const std::uint16_t v = dos::version();
    dosVersion.major = static_cast<std::uint8_t>(v);
    dosVersion.minor = static_cast<std::uint8_t>(v >> 8);
}

void captureFileError() {
    const dos::ExtendedError e = dos::getExtendedError();
    fileError.code = e.code;
    fileError.errorClass = e.errorClass;
    fileError.action = e.action;
    fileError.locus = e.locus;
}

int openFile(const char* path, std::uint8_t mode) {
    const int handle = dos::openFile(path, static_cast<std::uint8_t>(mode | dos::open::NO_INHERIT));
    if (handle < 0) {
        captureFileError();
        return -1;
    }
    opened(handle, path);
    return handle;
}

int duplicateHandle(int handle) {
    const int copy = dos::duplicateHandle(handle);
    if (copy < 0) {
        captureFileError();
        return -1;
    }
    fileError.code = 0;
    fileTable.lastHandle = static_cast<std::int16_t>(copy);
    if (inTable(copy)) {
        if (inTable(handle)) {
            std::memcpy(fileTable.names[copy], fileTable.names[handle], FILE_NAME_SIZE);
        } else {
            fileTable.names[copy][0] = '\0';
        }
    }
    return copy;
}

int createFile(const char* path, std::uint8_t mode, std::uint16_t attributes) {
    const int created = dos::createFile(path, attributes);
    if (created < 0) {
        captureFileError();
        return -1;
    }
    // The create handle is read-write in compatibility mode; reopen so that
    // the file is held with the access and sharing the caller asked for.
    dos::closeHandle(created);
    return openFile(path, mode);
}

int createNewFile(const char* path, std::uint16_t attributes) {
    const int handle = dos::createNewFile(path, attributes);
    if (handle < 0) {
        captureFileError();
        return -1;
    }
    opened(handle, path);
    return handle;
}

void closeFile(int handle) {
    if (!handleIsOpen(handle)) return;
    fileTable.names[handle][0] = '\0';
    if (dos::closeHandle(handle) < 0) captureFileError();
}

void closeAllFiles() {
    for (int handle = FILE_TABLE_HANDLES - 1; handle >= 1; --handle) closeFile(handle);
}

void closeOpenedFiles() {
    // Standard input, output, error, auxiliary and printer stay: they are the process's.
    constexpr int FIRST_PROGRAM_HANDLE = 5;
    for (int handle = FILE_TABLE_HANDLES - 1; handle >= FIRST_PROGRAM_HANDLE; --handle) {
        if (handleIsOpen(handle)) closeFile(handle);
    }
}

int commitFile(int handle) {
    if (dosVersion.major < 3 || (dosVersion.major == 3 && dosVersion.minor < MIN_COMMIT_MINOR)) return 0;
    if (dos::commitHandle(handle) < 0) {
        captureFileError();
        return -1;
    }
    return 0;
}

std::int32_t readFile(int handle, void* buffer, std::uint16_t count) {
    fileError.code = 0;
    const std::int32_t n = dos::readHandle(handle, buffer, count);
    if (n < 0) {
        captureFileError();
        return -1;
    }
    if (n < count) {
        fileError.code = ERR_SHORT_READ;
        fileError.action = dos::action::USER;
    }
    return n;
}

std::int32_t writeFile(int handle, const void* buffer, std::uint16_t count) {
    fileError.code = 0;
    const std::int32_t n = dos::writeHandle(handle, buffer, count);
    if (n < 0) {
        captureFileError();
        return -1;
    }
    if (n < count) {
        fileError.code = ERR_SHORT_WRITE;
        fileError.action = dos::action::USER;
    }
    return n;
}

std::int32_t seekFile(int handle, std::int32_t offset, std::uint8_t origin) {
    const std::int64_t position = dos::seekHandle(handle, offset, origin);
    if (position < 0) {
        captureFileError();
        return -1;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(position));
}

std::uint8_t findFirst(const char* path) {
    dos::setTransferArea(findData.bytes);
    if (dos::findFirst(path, FIND_ATTRIBUTES) < 0) {
        captureFileError();
        return FIND_NONE;
    }
    return findData.bytes[dos::FIND_ATTRIBUTE];
}

bool findFoundNothing() {
    return fileError.code == dos::error::FILE_NOT_FOUND || fileError.code == dos::error::PATH_NOT_FOUND ||
           fileError.code == dos::error::NO_MORE_FILES;
}

const std::uint8_t* findByte(const std::uint8_t* buffer, std::uint8_t value, std::uint16_t count) {
    if (count == 0) return nullptr;
    return static_cast<const std::uint8_t*>(std::memchr(buffer, value, count));
}

int openAppend(const char* path, std::uint8_t mode) {
    // Only a file DOS looked for and did not find is created: after a
    // refused search the create would cut an existing file to nothing.
    int handle;
    if (findFirst(path) != FIND_NONE) {
        handle = openFile(path, mode);
    } else if (findFoundNothing()) {
        handle = createFile(path, mode, 0);
    } else {
        return -1;   // the search's error stands, for the retry layer to judge
    }
    if (handle == -1) return -1;

    std::int32_t end = seekFile(handle, 0, dos::seek::FROM_END);
    std::uint8_t block[APPEND_BLOCK];
    while (end > 0) {
        const std::uint16_t length = end < APPEND_BLOCK ? static_cast<std::uint16_t>(end) : APPEND_BLOCK;
        const std::int32_t blockStart = end - length;
        seekFile(handle, blockStart, dos::seek::FROM_START);
        const std::int32_t got = readFile(handle, block, length);
        if (got < 1) break;
        const std::uint8_t* mark = findByte(block, dos::END_OF_FILE_MARK, static_cast<std::uint16_t>(got));
        if (mark == nullptr) break;
        if (mark == block) {
            // The whole block is part of the end-of-file mark: look at the one before.
            end -= got;
            continue;
        }
        end = blockStart + static_cast<std::int32_t>(mark - block);
        break;
    }
    if (end < 0) return handle;   // no length to go by: leave the file as it is
    seekFile(handle, end, dos::seek::FROM_START);
    writeFile(handle, block, 0);
    return handle;
}

bool handleIsOpen(int handle) { return inTable(handle) && fileTable.names[handle][0] != '\0'; }

const char* handleName(int handle) { return inTable(handle) ? fileTable.names[handle] : ""; }
