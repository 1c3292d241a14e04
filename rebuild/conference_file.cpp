#include "rebuild/conference_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "files/file_primitives.h"
#include "platform/arena.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "util/std_streams.h"

namespace {

constexpr std::uint8_t OPEN_READ_DENY_NONE = dos::open::READ | dos::open::DENY_NONE;

[[noreturn]] void failRun() { pc::terminate(1); }

[[noreturn]] void failOpen(const char* path, const char* reason) {
    writeStdout("\r\nAttempted to open ");
    writeStdout(path);
    writeStdout("\r\n");
    writeStderr("\r\nError encountered reading file:");
    writeStderr(": ");
    writeStderr(reason);
    writeStderr("\n");
    // The sysop sees the DOS path of QUORVEX.DAT; say where it led on the host.
    writeStderr(dos::describeHostPath(path).c_str());
    writeStderr("\n");
    failRun();
}

}  // namespace

const char* openErrorMessage(std::uint16_t dosError) {
    // What the DOS C library's error numbers say for the DOS errors an open
    // can meet; the rebuild prints these after its own line.
    switch (dosError) {
        case dos::error::FILE_NOT_FOUND:
        case dos::error::PATH_NOT_FOUND:
            return "No such file or directory";
        case dos::error::TOO_MANY_OPEN_FILES:
            return "Too many open files";
        case dos::error::ACCESS_DENIED:
        case dos::error::SHARING_VIOLATION:
        case dos::error::LOCK_VIOLATION:
            return "Permission denied";
        case dos::error::INVALID_HANDLE:
            return "Bad file number";
        case dos::error::NOT_ENOUGH_MEMORY:
            return "Not enough memory";
        case dos::error::INVALID_ACCESS:
            return "Invalid access code";
        case dos::error::INVALID_DRIVE:
            return "No such device";
        default:
            return "Invalid argument";
    }
}

ConferenceFile* openConferenceFile(ConferenceFile* file, const char* path) {
    if (file == nullptr) {
        void* block = pc::heapAlloc(pc::Heap::NEAR, sizeof(ConferenceFile));
        if (block == nullptr) {
            return nullptr;
        }
        file = new (block) ConferenceFile{};
    }
    file->handle = 0;
    file->recordSize = 0;
    file->readAheadStart = 0;
    file->readAheadLength = 0;
    file->position = -1;
    std::memset(file->path, 0, sizeof file->path);
    std::snprintf(file->path, sizeof file->path, "%s", path);

    const int handle = openFile(file->path, OPEN_READ_DENY_NONE);
    if (handle < 0) {
        failOpen(file->path, openErrorMessage(fileError.code));
    }
    file->handle = static_cast<std::int16_t>(handle);
    // A FIFO would hold the run for ever waiting for records, a device give
    // none: a data file is a file on a disk (4400h bit 7 clear).
    if (dos::isDeviceHandle(handle)) {
        failOpen(file->path, "Not a file on a disk");
    }

    std::uint8_t size[2] = {0, 0};
    // Both bytes or none: a read that stops after one would take the low
    // byte for the whole size and write a CNAMES of the wrong records.
    if (readFile(handle, size, 2) != 2) {
        writeStdout("\r\nError encountered trying to read in record size\r\n");
        failRun();
    }
    file->recordSize = static_cast<std::int16_t>(size[0] | (size[1] << 8));
    // A size of 0 would read nothing for every conference, and a negative one
    // no record at all: the header is not a conference file's.
    if (file->recordSize <= 0) {
        writeStdout("\r\nError encountered trying to read in record size\r\n");
        failRun();
    }
    return file;
}

namespace {

[[noreturn]] void failRecord(const ConferenceFile* file, std::int32_t conferenceNumber, bool located) {
    char number[16];
    std::snprintf(number, sizeof number, "%ld", static_cast<long>(conferenceNumber));
    if (!located) {
        writeStdout("\r\nError encountered trying to locate conference (");
        writeStdout(number);
        writeStdout(")data in ");
        writeStdout(file->path);
        writeStdout(".");
    } else {
        writeStdout("\r\nError encountered reading in data for conference #");
        writeStdout(number);
    }
    failRun();
}

}  // namespace

const std::uint8_t* conferenceBytes(ConferenceFile* file, std::int32_t conferenceNumber, ConferenceRecord* spare) {
    const std::uint32_t offset =
        2u + static_cast<std::uint32_t>(conferenceNumber) * static_cast<std::uint32_t>(static_cast<std::int32_t>(file->recordSize));
    // Records longer than ours keep their stride; only our fields are read.
    const std::int32_t wanted = file->recordSize < CONFERENCE_RECORD_SIZE ? file->recordSize : CONFERENCE_RECORD_SIZE;
    const std::int64_t inBlock = static_cast<std::int64_t>(offset) - file->readAheadStart;
    if (inBlock < 0 || inBlock + wanted > file->readAheadLength) {
        // Records are read in order: the one that runs past the block's end
        // has its first part kept and the rest read on from where the handle
        // stands, so no block needs a seek back.
        std::int32_t kept = 0;
        const std::int64_t blockEnd = file->readAheadStart + file->readAheadLength;
        if (inBlock >= 0 && inBlock < file->readAheadLength && file->position == blockEnd) {
            kept = static_cast<std::int32_t>(file->readAheadLength - inBlock);
            std::memmove(file->readAhead, file->readAhead + inBlock, static_cast<std::size_t>(kept));
        } else if (file->position != static_cast<std::int64_t>(offset)) {
            file->position = -1;
            if (seekFile(file->handle, static_cast<std::int32_t>(offset), dos::seek::FROM_START) < 0) {
                failRecord(file, conferenceNumber, false);
            }
        }
        const std::int32_t got = readFile(file->handle, file->readAhead + kept, static_cast<std::uint16_t>(CONFERENCE_READ_AHEAD - kept));
        file->readAheadStart = offset;
        file->readAheadLength = kept + (got < 0 ? 0 : got);
        file->position = got < 0 ? -1 : static_cast<std::int64_t>(offset) + kept + got;
        if (got < 0 || file->readAheadLength < wanted) {
            failRecord(file, conferenceNumber, true);
        }
    }
    const std::uint8_t* bytes = file->readAhead + (offset - file->readAheadStart);
    if (wanted == CONFERENCE_RECORD_SIZE) return bytes;
    // A shorter record leaves the fields it lacks empty, not holding the
    // previous conference's bytes.
    std::memset(spare->bytes, 0, sizeof spare->bytes);
    std::memcpy(spare->bytes, bytes, static_cast<std::size_t>(wanted));
    return spare->bytes;
}

void readConference(ConferenceFile* file, std::int32_t conferenceNumber, ConferenceRecord* record) {
    const std::uint8_t* bytes = conferenceBytes(file, conferenceNumber, record);
    if (bytes != record->bytes) std::memcpy(record->bytes, bytes, sizeof record->bytes);
}

int closeConferenceFile(ConferenceFile* file, int flags) {
    if (file == nullptr) {
        return 0;
    }
    int result = 0;
    if (file->handle != 0) {
        fileError = FileError{};
        closeFile(file->handle);
        result = fileError.code != 0 ? -1 : 0;
        file->handle = 0;
    }
    if ((flags & CONFERENCE_RELEASE_OBJECT) != 0) {
        file->~ConferenceFile();
        pc::heapFree(pc::Heap::NEAR, file);
    }
    return result;
}
