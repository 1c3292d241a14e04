// USERS.SYS: the caller's full user record from the host, with the
// per-conference data (last-message-read numbers, conference bitmaps) and the
// two application data blocks that other programs keep with the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/date_time.h"

inline constexpr int USERS_SYS_HEADER_SIZE = 40;
inline constexpr int USERS_SYS_RECORD_SIZE = 218;   // the part of the record the library reads and writes
inline constexpr std::uint16_t USERS_SYS_MIN_VERSION = 1450;
inline constexpr int CONF_FLAG_BITMAPS = 5;         // confFlags
inline constexpr int CONF_FLAG2_BITMAPS = 2;        // confFlags2
inline constexpr int CONF_BITMAPS = CONF_FLAG_BITMAPS + CONF_FLAG2_BITMAPS;

// readUsersSys flags (the door start-up flags are passed through; other bits
// are ignored here).
inline constexpr std::uint16_t LOAD_LMRS = 0x10;
inline constexpr std::uint16_t LOAD_CONF_FLAGS = 0x20;
inline constexpr std::uint16_t LOAD_TPA = 0x40;

namespace users_sys {
// Header offsets.
inline constexpr int VERSION = 0;
inline constexpr int RECORD_SIZE = 6;
inline constexpr int CONF_COUNT = 8;
inline constexpr int TPA_PRESENT = 14;
inline constexpr int TPA_BLOCK1_SIZE = 31;
inline constexpr int TPA_BLOCK2_SIZE = 33;
inline constexpr int UPDATED_FLAG = 39;
// Record offsets and text widths.
inline constexpr int NAME = 0, NAME_WIDTH = 26;
inline constexpr int CITY = 26, CITY_WIDTH = 25;
inline constexpr int PASSWORD = 51, PASSWORD_WIDTH = 13;
inline constexpr int DATA_PHONE = 64, PHONE_WIDTH = 14;
inline constexpr int HOME_PHONE = 78;
inline constexpr int LAST_DATE_ON = 92;
inline constexpr int LAST_TIME_ON = 94, LAST_TIME_ON_WIDTH = 6;
inline constexpr int SECURITY_LEVEL = 105;
inline constexpr int TIMES_ON = 107;
inline constexpr int PAGE_LENGTH = 109;
inline constexpr int UPLOADS = 110;
inline constexpr int DOWNLOADS = 112;
inline constexpr int DAILY_BYTES = 114;
inline constexpr int COMMENT1 = 118, COMMENT_WIDTH = 31;
inline constexpr int COMMENT2 = 149;
inline constexpr int ELAPSED_MINUTES = 180;
inline constexpr int EXPIRATION_DATE = 182;
inline constexpr int EXPIRED_SECURITY_LEVEL = 184;
inline constexpr int DOWNLOAD_BYTES = 188;
inline constexpr int UPLOAD_BYTES = 192;
inline constexpr int MESSAGES_READ = 210;
inline constexpr int MESSAGES_LEFT = 214;
}  // namespace users_sys

// The 40-byte header. `bytes` is the header as read, so that what the library
// does not interpret goes back unchanged.
struct UsersSysHeader {
    std::uint16_t version = 0;
    std::uint16_t recordSize = 0;
    std::uint16_t confCount = 0;
    std::uint8_t tpaPresent = 0;
    std::uint16_t tpaBlock1Size = 0;
    std::uint16_t tpaBlock2Size = 0;
    std::uint8_t updatedFlag = 0;
    std::uint8_t bytes[USERS_SYS_HEADER_SIZE] = {};
};

// The first 218 bytes of the user record. Texts are one byte longer than on
// disk so that a full field still ends in a NUL here.
struct UsersSysRecord {
    char name[users_sys::NAME_WIDTH + 1] = {};
    char city[users_sys::CITY_WIDTH + 1] = {};
    char password[users_sys::PASSWORD_WIDTH + 1] = {};
    char dataPhone[users_sys::PHONE_WIDTH + 1] = {};
    char homePhone[users_sys::PHONE_WIDTH + 1] = {};
    std::uint16_t lastDateOn = 0;        // day number
    char lastTimeOn[users_sys::LAST_TIME_ON_WIDTH + 1] = {};
    std::int16_t securityLevel = 0;
    std::uint16_t timesOn = 0;
    std::uint8_t pageLength = 0;
    std::uint16_t uploads = 0;
    std::uint16_t downloads = 0;
    std::int32_t dailyBytes = 0;
    char comment1[users_sys::COMMENT_WIDTH + 1] = {};
    char comment2[users_sys::COMMENT_WIDTH + 1] = {};
    std::int16_t elapsedMinutes = 0;
    std::uint16_t expirationDate = 0;    // day number, 0 none
    std::int16_t expiredSecurityLevel = 0;
    std::int32_t downloadBytes = 0;
    std::int32_t uploadBytes = 0;
    std::int32_t messagesRead = 0;
    std::int32_t messagesLeft = 0;
    std::uint8_t bytes[USERS_SYS_RECORD_SIZE] = {};   // as read; the bytes no field covers go back unchanged
};

inline constexpr std::size_t USER_NAME_SIZE = 26;

// The caller's identity for display, derived at load.
struct DoorUser {
    char firstName[USER_NAME_SIZE] = {};        // first word of the name, in name case
    char userName[USER_NAME_SIZE] = {};         // the full name, or SYSOP
    char lastDateText[DATE_TEXT_SIZE] = {};     // MM-DD-YY of lastDateOn
    std::int16_t securityLevel = 0;             // the effective level
};

inline constexpr std::size_t USERS_SYS_PATH_SIZE = 129;   // any DOS path, so that no prefix is cut

struct UsersSysState {
    char usersSysPath[USERS_SYS_PATH_SIZE] = {};   // set when USERS.SYS is tried; the update writes here
    UsersSysHeader header;
    UsersSysRecord record;
    std::uint8_t recordLoaded = 0;                 // header and record hold the file's
    std::uint8_t updating = 0;                     // the update is writing the file: a stop waits for it
    std::int32_t* lastMessageRead = nullptr;       // confCount values (far), or none
    std::uint8_t* confFlags = nullptr;             // five bitmaps (far), or none
    std::uint8_t* confFlags2 = nullptr;            // two bitmaps (far), or none
    std::uint16_t bitmapBytes = 0;                 // bytes of one bitmap in this file, as allocated and written back
    std::uint8_t* tpaBlock1 = nullptr;             // near, or none
    std::uint8_t* tpaBlock2 = nullptr;
    const char* failure = nullptr;                 // the message of the last refusal or failed update, or null
};
extern UsersSysState usersSys;
extern DoorUser doorUser;

// Loads USERS.SYS from the host directory and keeps the sections the flags
// ask for. 0, or -1 after a message to the caller.
int readUsersSys(std::uint16_t flags);
// The same from a named file.
int readUsersSysFrom(const char* path, std::uint16_t flags);
// Writes back what readUsersSys loaded and frees the sections it wrote.
void updateUsersSys();

// Field by field between the byte images and the records.
void decodeUsersSysHeader(const std::uint8_t* bytes, UsersSysHeader& header);
void encodeUsersSysHeader(const UsersSysHeader& header, std::uint8_t* bytes);
void decodeUsersSysRecord(const std::uint8_t* bytes, UsersSysRecord& record);
void encodeUsersSysRecord(const UsersSysRecord& record, std::uint8_t* bytes);
// For each bitmap in file order, its slot in memory: 0-4 are confFlags 0-4,
// 5 and 6 are confFlags2 0 and 1.
extern const std::uint8_t CONF_BITMAP_FILE_ORDER[CONF_BITMAPS];
// The bytes the sections behind the record take, in 32 bits.
std::uint32_t usersSysSectionBytes(const UsersSysHeader& header);
