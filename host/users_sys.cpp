// Reading and updating USERS.SYS. The file is a header, the fixed user record,
// then sections whose sizes the header gives: the last-message-read numbers,
// seven conference bitmaps, two TPA blocks. Every size is worked out in 32
// bits from the header's 16-bit counts, every section is read into exactly the
// block allocated for it, and an update writes back only what was loaded,
// stepping over the rest so that those bytes stay as the host left them.
#include "door/program_state.h"
#include "host/users_sys.h"

#include <cstring>

#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/le_fields.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "platform/dos.h"
#include "terminal/output.h"
#include "util/memory_pool.h"
#include "util/text_edit.h"
#include "door/program_state.h"

PROGRAM_STATE(UsersSysState, usersSys);
PROGRAM_STATE(DoorUser, doorUser);

const std::uint8_t CONF_BITMAP_FILE_ORDER[CONF_BITMAPS] = {1, 2, 0, 3, 4, 5, 6};

namespace {

using namespace users_sys;

inline constexpr const char* USERS_SYS_NAME = "USERS.SYS";
inline constexpr const char* PROBLEM_LINE_1 = "Please leave a (C)omment to the sysop that the door has problems with the";
inline constexpr const char* PROBLEM_LINE_2 = "USERS.SYS file.";
inline constexpr const char* WRONG_VERSION = "Wrong version users.sys";
inline constexpr const char* NO_LMR_MEMORY = "Unable to allocate memory for LMRs";
inline constexpr const char* NO_FLAG_MEMORY = "Unable to allocate memory for flags";
inline constexpr const char* TPA_MISSING = "TPA not present";
inline constexpr const char* NO_TPA_MEMORY = "Unable to allocate memory for TPA";
inline constexpr const char* READ_ERROR = "Error reading users.sys file";
inline constexpr const char* UPDATE_ERROR = "Error updating users.sys";
inline constexpr std::int32_t SYSOP_RECORD = 1;
inline constexpr std::uint32_t LMR_BYTES = 4;

std::uint32_t lmrSectionBytes(const UsersSysHeader& header) {
    return static_cast<std::uint32_t>(header.confCount) * LMR_BYTES;
}

std::uint32_t bitmapSectionBytes() {
    return static_cast<std::uint32_t>(usersSys.bitmapBytes) * CONF_BITMAPS;
}

// The memory slot of the bitmap at `slot` (0-6).
std::uint8_t* bitmapSlot(int slot) {
    const std::uint32_t bytes = usersSys.bitmapBytes;
    if (slot < CONF_FLAG_BITMAPS) return usersSys.confFlags + slot * bytes;
    return usersSys.confFlags2 + (slot - CONF_FLAG_BITMAPS) * bytes;
}

bool readExactly(void* destination, std::uint16_t count, BufferedFile* file) {
    return readBytes(destination, count, file) == static_cast<std::int32_t>(count);
}

// Steps over a section. DOS seeks past the end without complaint; a section
// that is not there shows up at the next read.
bool skipForward(std::uint32_t count, BufferedFile* file) {
    if (count == 0) return true;
    return seekBufferedFile(file, static_cast<std::int32_t>(count), dos::seek::FROM_CURRENT) != -1;
}

// The same while writing: what is buffered goes out first, and a failure to
// write it is a failed update (the seek alone would drop it unreported).
bool skipWritten(std::uint32_t count, BufferedFile* file) {
    if (count == 0) return true;
    return flushBufferedFile(file) != -1 && skipForward(count, file);
}

int refuse(const char* message, BufferedFile* file) {
    usersSys.failure = message;
    printLine(message);
    closeBufferedFile(file);
    return -1;
}

bool readLmrs(BufferedFile* file) {
    const std::uint16_t count = usersSys.header.confCount;
    for (std::uint32_t n = 0; n < count; ++n) {
        std::uint8_t value[LMR_BYTES];
        if (!readExactly(value, LMR_BYTES, file)) return false;
        usersSys.lastMessageRead[n] = static_cast<std::int32_t>(readLe32(value));
    }
    return true;
}

bool readBitmaps(std::uint8_t* through, BufferedFile* file) {
    const std::uint16_t bytes = usersSys.bitmapBytes;
    for (const std::uint8_t slot : CONF_BITMAP_FILE_ORDER) {
        if (!readExactly(through, bytes, file)) return false;
        std::memcpy(bitmapSlot(slot), through, bytes);
    }
    return true;
}

// One table drives both directions of the record's texts.
struct RecordText {
    int offset;
    int width;
    char* (*field)(UsersSysRecord&);
};
const RecordText RECORD_TEXTS[] = {
    {NAME, NAME_WIDTH, [](UsersSysRecord& r) { return r.name; }},
    {CITY, CITY_WIDTH, [](UsersSysRecord& r) { return r.city; }},
    {PASSWORD, PASSWORD_WIDTH, [](UsersSysRecord& r) { return r.password; }},
    {DATA_PHONE, PHONE_WIDTH, [](UsersSysRecord& r) { return r.dataPhone; }},
    {HOME_PHONE, PHONE_WIDTH, [](UsersSysRecord& r) { return r.homePhone; }},
    {LAST_TIME_ON, LAST_TIME_ON_WIDTH, [](UsersSysRecord& r) { return r.lastTimeOn; }},
    {COMMENT1, COMMENT_WIDTH, [](UsersSysRecord& r) { return r.comment1; }},
    {COMMENT2, COMMENT_WIDTH, [](UsersSysRecord& r) { return r.comment2; }},
};

// The first word of a name, in name case.
void firstWordOf(char* destination, std::size_t capacity, const char* name) {
    copyBounded(destination, name, capacity);
    if (char* space = std::strchr(destination, ' ')) *space = '\0';
    properCase(destination);
}

void deriveDoorUser() {
    const UsersSysRecord& record = usersSys.record;
    doorUser = DoorUser{};
    copyBounded(doorUser.lastDateText, dateText(record.lastDateOn), sizeof doorUser.lastDateText);
    const bool expired = qvxConfig.enforceExpiration != 0 && record.expirationDate != 0 &&
                         todayDayNumber() > record.expirationDate;
    doorUser.securityLevel = expired ? record.expiredSecurityLevel : record.securityLevel;
    if (qvxSys.userRecordNumber == SYSOP_RECORD && qvxConfig.sysopUsesRealName == 0) {
        firstWordOf(doorUser.firstName, sizeof doorUser.firstName, qvxConfig.sysopName);
        copyBounded(doorUser.userName, "SYSOP", sizeof doorUser.userName);
    } else {
        firstWordOf(doorUser.firstName, sizeof doorUser.firstName, record.name);
        copyBounded(doorUser.userName, record.name, sizeof doorUser.userName);
    }
}

void freeLoadedSections() {
    poolFarFree(usersSys.lastMessageRead);
    usersSys.lastMessageRead = nullptr;
    poolFarFree(usersSys.confFlags);
    poolFarFree(usersSys.confFlags2);
    usersSys.confFlags = nullptr;
    usersSys.confFlags2 = nullptr;
    poolFree(usersSys.tpaBlock1);
    poolFree(usersSys.tpaBlock2);
    usersSys.tpaBlock1 = nullptr;
    usersSys.tpaBlock2 = nullptr;
}

// The sections of the update, in file order. False after a write error.
bool writeSections(BufferedFile* file) {
    const UsersSysHeader& header = usersSys.header;
    std::uint8_t bytes[USERS_SYS_RECORD_SIZE];
    encodeUsersSysHeader(header, bytes);
    if (writeBytes(bytes, USERS_SYS_HEADER_SIZE, file) == -1) return false;
    encodeUsersSysRecord(usersSys.record, bytes);
    if (writeBytes(bytes, USERS_SYS_RECORD_SIZE, file) == -1) return false;
    if (header.recordSize > USERS_SYS_RECORD_SIZE &&
        !skipWritten(static_cast<std::uint32_t>(header.recordSize - USERS_SYS_RECORD_SIZE), file)) {
        return false;
    }

    if (usersSys.lastMessageRead != nullptr) {
        for (std::uint32_t n = 0; n < header.confCount; ++n) {
            std::uint8_t value[LMR_BYTES];
            writeLe32(value, static_cast<std::uint32_t>(usersSys.lastMessageRead[n]));
            if (writeBytes(value, LMR_BYTES, file) == -1) return false;
        }
        poolFarFree(usersSys.lastMessageRead);
        usersSys.lastMessageRead = nullptr;
    } else if (!skipWritten(lmrSectionBytes(header), file)) {
        return false;
    }

    // The size the bitmaps were read with, whatever has set the
    // configuration's since: the arrays were allocated for it.
    const std::uint16_t bitmapBytes = usersSys.bitmapBytes;
    auto* through = usersSys.confFlags != nullptr ? static_cast<std::uint8_t*>(poolAlloc(bitmapBytes)) : nullptr;
    if (through != nullptr) {
        for (const std::uint8_t slot : CONF_BITMAP_FILE_ORDER) {
            std::memcpy(through, bitmapSlot(slot), bitmapBytes);
            if (writeBytes(through, bitmapBytes, file) == -1) {
                poolFree(through);
                return false;
            }
        }
        poolFree(through);
        poolFarFree(usersSys.confFlags);
        poolFarFree(usersSys.confFlags2);
        usersSys.confFlags = nullptr;
        usersSys.confFlags2 = nullptr;
    } else if (!skipWritten(bitmapSectionBytes(), file)) {
        return false;
    }

    if (usersSys.tpaBlock1 != nullptr && writeBytes(usersSys.tpaBlock1, header.tpaBlock1Size, file) == -1) return false;
    if (usersSys.tpaBlock2 != nullptr && writeBytes(usersSys.tpaBlock2, header.tpaBlock2Size, file) == -1) return false;
    poolFree(usersSys.tpaBlock1);
    poolFree(usersSys.tpaBlock2);
    usersSys.tpaBlock1 = nullptr;
    usersSys.tpaBlock2 = nullptr;
    return true;
}

}  // namespace

void decodeUsersSysHeader(const std::uint8_t* bytes, UsersSysHeader& header) {
    std::memcpy(header.bytes, bytes, USERS_SYS_HEADER_SIZE);
    header.version = readLe16(bytes + VERSION);
    header.recordSize = readLe16(bytes + RECORD_SIZE);
    header.confCount = readLe16(bytes + CONF_COUNT);
    header.tpaPresent = bytes[TPA_PRESENT];
    header.tpaBlock1Size = readLe16(bytes + TPA_BLOCK1_SIZE);
    header.tpaBlock2Size = readLe16(bytes + TPA_BLOCK2_SIZE);
    header.updatedFlag = bytes[UPDATED_FLAG];
}

void encodeUsersSysHeader(const UsersSysHeader& header, std::uint8_t* bytes) {
    std::memcpy(bytes, header.bytes, USERS_SYS_HEADER_SIZE);
    writeLe16(bytes + VERSION, header.version);
    writeLe16(bytes + RECORD_SIZE, header.recordSize);
    writeLe16(bytes + CONF_COUNT, header.confCount);
    bytes[TPA_PRESENT] = header.tpaPresent;
    writeLe16(bytes + TPA_BLOCK1_SIZE, header.tpaBlock1Size);
    writeLe16(bytes + TPA_BLOCK2_SIZE, header.tpaBlock2Size);
    bytes[UPDATED_FLAG] = header.updatedFlag;
}


void decodeUsersSysRecord(const std::uint8_t* bytes, UsersSysRecord& record) {
    std::memcpy(record.bytes, bytes, USERS_SYS_RECORD_SIZE);
    for (const RecordText& text : RECORD_TEXTS) {
        readTextField(text.field(record), static_cast<std::size_t>(text.width) + 1, bytes + text.offset,
                      static_cast<std::size_t>(text.width));
    }
    record.lastDateOn = readLe16(bytes + LAST_DATE_ON);
    record.securityLevel = static_cast<std::int16_t>(readLe16(bytes + SECURITY_LEVEL));
    record.timesOn = readLe16(bytes + TIMES_ON);
    record.pageLength = bytes[PAGE_LENGTH];
    record.uploads = readLe16(bytes + UPLOADS);
    record.downloads = readLe16(bytes + DOWNLOADS);
    record.dailyBytes = static_cast<std::int32_t>(readLe32(bytes + DAILY_BYTES));
    record.elapsedMinutes = static_cast<std::int16_t>(readLe16(bytes + ELAPSED_MINUTES));
    record.expirationDate = readLe16(bytes + EXPIRATION_DATE);
    record.expiredSecurityLevel = static_cast<std::int16_t>(readLe16(bytes + EXPIRED_SECURITY_LEVEL));
    record.downloadBytes = static_cast<std::int32_t>(readLe32(bytes + DOWNLOAD_BYTES));
    record.uploadBytes = static_cast<std::int32_t>(readLe32(bytes + UPLOAD_BYTES));
    record.messagesRead = static_cast<std::int32_t>(readLe32(bytes + MESSAGES_READ));
    record.messagesLeft = static_cast<std::int32_t>(readLe32(bytes + MESSAGES_LEFT));
}

void encodeUsersSysRecord(const UsersSysRecord& record, std::uint8_t* bytes) {
    std::memcpy(bytes, record.bytes, USERS_SYS_RECORD_SIZE);
    UsersSysRecord writable = record;   // the text table hands out writable fields
    for (const RecordText& text : RECORD_TEXTS) {
        // A text the door did not change goes back byte for byte, also what
        // followed its NUL on disk.
        char onDisk[USERS_SYS_RECORD_SIZE];
        readTextField(onDisk, static_cast<std::size_t>(text.width) + 1, bytes + text.offset,
                      static_cast<std::size_t>(text.width));
        if (std::strcmp(onDisk, text.field(writable)) != 0) {
            writeTextField(bytes + text.offset, static_cast<std::size_t>(text.width), text.field(writable));
        }
    }
    writeLe16(bytes + LAST_DATE_ON, record.lastDateOn);
    writeLe16(bytes + SECURITY_LEVEL, static_cast<std::uint16_t>(record.securityLevel));
    writeLe16(bytes + TIMES_ON, record.timesOn);
    bytes[PAGE_LENGTH] = record.pageLength;
    writeLe16(bytes + UPLOADS, record.uploads);
    writeLe16(bytes + DOWNLOADS, record.downloads);
    writeLe32(bytes + DAILY_BYTES, static_cast<std::uint32_t>(record.dailyBytes));
    writeLe16(bytes + ELAPSED_MINUTES, static_cast<std::uint16_t>(record.elapsedMinutes));
    writeLe16(bytes + EXPIRATION_DATE, record.expirationDate);
    writeLe16(bytes + EXPIRED_SECURITY_LEVEL, static_cast<std::uint16_t>(record.expiredSecurityLevel));
    writeLe32(bytes + DOWNLOAD_BYTES, static_cast<std::uint32_t>(record.downloadBytes));
    writeLe32(bytes + UPLOAD_BYTES, static_cast<std::uint32_t>(record.uploadBytes));
    writeLe32(bytes + MESSAGES_READ, static_cast<std::uint32_t>(record.messagesRead));
    writeLe32(bytes + MESSAGES_LEFT, static_cast<std::uint32_t>(record.messagesLeft));
}

std::uint32_t usersSysSectionBytes(const UsersSysHeader& header) {
    return lmrSectionBytes(header) + static_cast<std::uint32_t>(bitmapBytesFor(header.confCount)) * CONF_BITMAPS +
           header.tpaBlock1Size + header.tpaBlock2Size;
}

int readUsersSysFrom(const char* path, std::uint16_t flags) {
    usersSys.failure = nullptr;
    usersSys.recordLoaded = 0;
    BufferedFile file;
    // A name that does not fit is not cut: a cut name could be another file.
    const bool named = concatStrings(usersSys.usersSysPath, sizeof usersSys.usersSysPath, path) != 0;
    // A search DOS refused is retried, and reported when given up.
    if (!named || checkedFindFirst(usersSys.usersSysPath) == FIND_NONE ||
        openBufferedFile(usersSys.usersSysPath, OPEN_READWRITE | OPEN_DENY_NONE | OPEN_FILE_ONLY, &file) == -1) {
        usersSys.failure = PROBLEM_LINE_2;
        printLine(PROBLEM_LINE_1);
        printLine(PROBLEM_LINE_2);
        return -1;
    }

    std::uint8_t bytes[USERS_SYS_RECORD_SIZE];
    if (!readExactly(bytes, USERS_SYS_HEADER_SIZE, &file)) return refuse(READ_ERROR, &file);
    decodeUsersSysHeader(bytes, usersSys.header);
    if (!readExactly(bytes, USERS_SYS_RECORD_SIZE, &file)) return refuse(READ_ERROR, &file);
    decodeUsersSysRecord(bytes, usersSys.record);
    const UsersSysHeader& header = usersSys.header;
    if (header.recordSize > USERS_SYS_RECORD_SIZE &&
        !skipForward(static_cast<std::uint32_t>(header.recordSize - USERS_SYS_RECORD_SIZE), &file)) {
        return refuse(READ_ERROR, &file);
    }
    if (header.version < USERS_SYS_MIN_VERSION) return refuse(WRONG_VERSION, &file);

    if ((flags & LOAD_LMRS) != 0 && header.confCount != 0) {
        usersSys.lastMessageRead = static_cast<std::int32_t*>(poolFarAlloc(lmrSectionBytes(header)));
        if (usersSys.lastMessageRead == nullptr) return refuse(NO_LMR_MEMORY, &file);
        if (!readLmrs(&file)) return refuse(READ_ERROR, &file);
    } else if (!skipForward(lmrSectionBytes(header), &file)) {
        return refuse(READ_ERROR, &file);
    }

    usersSys.bitmapBytes = bitmapBytesFor(header.confCount);
    qvxConfig.confBitmapBytes = usersSys.bitmapBytes;
    const std::uint32_t bitmapBytes = usersSys.bitmapBytes;
    if ((flags & LOAD_CONF_FLAGS) != 0) {
        usersSys.confFlags = static_cast<std::uint8_t*>(poolFarAlloc(bitmapBytes * CONF_FLAG_BITMAPS));
        usersSys.confFlags2 = static_cast<std::uint8_t*>(poolFarAlloc(bitmapBytes * CONF_FLAG2_BITMAPS));
        auto* through = static_cast<std::uint8_t*>(poolAlloc(static_cast<std::uint16_t>(bitmapBytes)));
        if (usersSys.confFlags == nullptr || usersSys.confFlags2 == nullptr || through == nullptr) {
            poolFree(through);
            return refuse(NO_FLAG_MEMORY, &file);
        }
        const bool read = readBitmaps(through, &file);
        poolFree(through);
        if (!read) return refuse(READ_ERROR, &file);
    } else if (!skipForward(bitmapSectionBytes(), &file)) {
        return refuse(READ_ERROR, &file);
    }

    if ((flags & LOAD_TPA) != 0) {
        if (header.tpaPresent == 0 || (header.tpaBlock1Size == 0 && header.tpaBlock2Size == 0)) {
            return refuse(TPA_MISSING, &file);
        }
        struct Block {
            std::uint16_t size;
            std::uint8_t** held;
        };
        const Block blocks[] = {{header.tpaBlock1Size, &usersSys.tpaBlock1}, {header.tpaBlock2Size, &usersSys.tpaBlock2}};
        for (const Block& block : blocks) {
            if (block.size == 0) continue;
            *block.held = static_cast<std::uint8_t*>(poolAlloc(block.size));
            if (*block.held == nullptr) return refuse(NO_TPA_MEMORY, &file);
            if (!readExactly(*block.held, block.size, &file)) return refuse(READ_ERROR, &file);
        }
    }
    closeBufferedFile(&file);

    deriveDoorUser();
    usersSys.recordLoaded = 1;
    return 0;
}

int readUsersSys(std::uint16_t flags) {
    char path[QVX_PATH_SIZE];
    if (concatStrings(path, sizeof path, qvxConfig.hostDirPrefix, USERS_SYS_NAME) == 0) path[0] = '\0';
    return readUsersSysFrom(path, flags);
}

namespace {

inline constexpr const char* OPENING = "Opening";

// The update's own line, after what the retry layer has said of the failure.
void updateFailed() {
    usersSys.failure = UPDATE_ERROR;
    printLine(UPDATE_ERROR);
}

}  // namespace

void updateUsersSys() {
    // Only a file that loaded completely is written back: after a refused or
    // missing file there is nothing of the host's to hand back, and writing
    // would put zeros over its header and record or create a file of them.
    if (usersSys.recordLoaded == 0) return;
    // A file that has gone since start-up is reported, not made again from
    // what was loaded; a search DOS refused is retried, and reported when
    // given up.
    if (checkedFindFirst(usersSys.usersSysPath) == FIND_NONE) {
        if (findFoundNothing()) reportFileError(usersSys.usersSysPath, OPENING, 0);
        return;
    }
    BufferedFile file;
    if (openBufferedFile(usersSys.usersSysPath, OPEN_READWRITE | OPEN_DENY_NONE | OPEN_FILE_ONLY, &file) == -1) return;
    usersSys.header.updatedFlag = 1;
    // A stop that comes meanwhile waits for the last section: a file left
    // half old, half new would be no one's.
    usersSys.updating = 1;
    const bool written = writeSections(&file);
    if (!written) updateFailed();
    const bool closed = closeBufferedFile(&file) == 0;
    usersSys.updating = 0;
    if (!written) return;
    if (!closed) updateFailed();
    // Header and record stay: the exchange file written after the update
    // takes the caller's names from them.
    freeLoadedSections();
}
