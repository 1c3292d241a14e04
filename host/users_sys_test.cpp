#include "host/users_sys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/session_clock.h"
#include "door/program_reset.h"
#include "host/le_fields.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "terminal/output.h"
#include "tests/support/test_support.h"
#include "util/memory_pool.h"
#include "util/program_state.h"

namespace {

// The file as the host lays it out: offsets and widths written out here
// rather than taken from the reader's constants, so that a constant gone
// wrong makes these tests fail instead of agreeing with them.
constexpr int HEADER_BYTES = 40;
constexpr int RECORD_BYTES = 218;   // what a door reads of the record
constexpr int VERSION = 0;
constexpr int RECORD_SIZE = 6;
constexpr int CONF_COUNT = 8;
constexpr int TPA_PRESENT = 14;
constexpr int TPA_BLOCK1_SIZE = 31;
constexpr int TPA_BLOCK2_SIZE = 33;
constexpr int UPDATED_FLAG = 39;
constexpr int NAME = 0, NAME_WIDTH = 26;
constexpr int CITY = 26, CITY_WIDTH = 25;
constexpr int PASSWORD = 51, PASSWORD_WIDTH = 13;
constexpr int DATA_PHONE = 64;
constexpr int HOME_PHONE = 78;
constexpr int LAST_DATE_ON = 92;
constexpr int LAST_TIME_ON = 94;
constexpr int SECURITY_LEVEL = 105;
constexpr int TIMES_ON = 107;
constexpr int PAGE_LENGTH = 109;
constexpr int UPLOADS = 110;
constexpr int DOWNLOADS = 112;
constexpr int DAILY_BYTES = 114;
constexpr int COMMENT1 = 118;
constexpr int COMMENT2 = 149;
constexpr int ELAPSED_MINUTES = 180;
constexpr int EXPIRATION_DATE = 182;
constexpr int EXPIRED_SECURITY_LEVEL = 184;
constexpr int DOWNLOAD_BYTES = 188;
constexpr int UPLOAD_BYTES = 192;
constexpr int MESSAGES_READ = 210;
constexpr int MESSAGES_LEFT = 214;
// The seven bitmaps in file order: confFlags 1, 2, 0, 3, 4, then confFlags2
// 0 and 1 (slots 5 and 6 here).
constexpr int BITMAPS = 7;
constexpr int FLAG_BITMAPS = 5;
constexpr int BITMAP_SLOT_IN_FILE_ORDER[BITMAPS] = {1, 2, 0, 3, 4, 5, 6};

void put16(std::string& s, std::size_t at, std::uint16_t v) { writeLe16(reinterpret_cast<std::uint8_t*>(&s[at]), v); }
void put32(std::string& s, std::size_t at, std::uint32_t v) { writeLe32(reinterpret_cast<std::uint8_t*>(&s[at]), v); }
void putText(std::string& s, std::size_t at, const char* text) { s.replace(at, std::strlen(text), text); }

// A USERS.SYS as the host writes it. Bytes that no field covers hold a
// pattern, so that one the library loses or moves shows.
struct UsersFile {
    std::uint16_t version = 1450;
    std::uint16_t recordSize = RECORD_BYTES;
    std::uint16_t confCount = 20;
    std::uint8_t tpaPresent = 1;
    std::uint16_t tpa1 = 10;
    std::uint16_t tpa2 = 6;

    static std::string pattern(std::size_t size, int seed) {
        std::string s(size, '\0');
        for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(0x80 + (i * 7 + seed) % 97);
        return s;
    }
    std::uint16_t bitmapBytes() const { return bitmapBytesFor(confCount); }
    std::size_t lmrAt() const { return HEADER_BYTES + recordSize; }
    std::size_t bitmapsAt() const { return lmrAt() + confCount * 4u; }
    std::size_t tpaAt() const { return bitmapsAt() + BITMAPS * bitmapBytes(); }
    std::string build() const {
        std::string header = pattern(HEADER_BYTES, 1);
        put16(header, VERSION, version);
        put16(header, RECORD_SIZE, recordSize);
        put16(header, CONF_COUNT, confCount);
        header[TPA_PRESENT] = static_cast<char>(tpaPresent);
        put16(header, TPA_BLOCK1_SIZE, tpa1);
        put16(header, TPA_BLOCK2_SIZE, tpa2);
        header[UPDATED_FLAG] = 0;
        std::string record = pattern(recordSize, 2);
        std::memset(&record[NAME], 0, NAME_WIDTH);
        putText(record, NAME, "ALICE LIDDELL");
        std::memset(&record[PASSWORD], 0, PASSWORD_WIDTH);
        putText(record, PASSWORD, "RABBIT");
        put16(record, LAST_DATE_ON, dayNumberOf(2024, 5, 1));
        put16(record, SECURITY_LEVEL, 20);
        record[PAGE_LENGTH] = 24;
        put16(record, EXPIRATION_DATE, 0);
        put16(record, EXPIRED_SECURITY_LEVEL, 5);
        std::string lmrs;
        for (std::uint32_t n = 0; n < confCount; ++n) {
            std::string v(4, '\0');
            put32(v, 0, n * 1000 + 7);
            lmrs += v;
        }
        std::string bitmaps;
        for (int b = 0; b < BITMAPS; ++b) bitmaps += std::string(bitmapBytes(), static_cast<char>(0x11 * (b + 1)));
        return header + record + lmrs + bitmaps + std::string(tpa1, 'a') + std::string(tpa2, 'B');
    }
};

class UsersSysTest : public testing::Test {
protected:
    void SetUp() override {
        pc::useVirtualClock(pc::DosDate{2024, 5, 6, 1}, pc::DosTime{14, 0, 0, 0});
        resetProgramState();
        initMemoryPool();
        path = dir.file("USERS.SYS");
    }
    void TearDown() override {
        poolFreeAll();
        poolFarFreeAll();
        pc::clearFaults();
        pc::resetArena();
    }
    void write(const std::string& bytes) { ASSERT_TRUE(testsupport::writeWholeFile(path, bytes)); }
    std::string bytes() const { return testsupport::readWholeFile(path); }
    int read(std::uint16_t flags) { return readUsersSysFrom(path.c_str(), flags); }
    testsupport::TempDir dir;
    std::string path;
};

TEST_F(UsersSysTest, RecordFieldsSitAtTheirOffsets) {
    std::string raw = UsersFile::pattern(RECORD_BYTES, 3);
    std::memset(&raw[0], 0, RECORD_BYTES);
    putText(raw, NAME, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");   // all 26 bytes, no NUL
    putText(raw, CITY, "City");
    putText(raw, PASSWORD, "Pw");
    putText(raw, DATA_PHONE, "555-1");
    putText(raw, HOME_PHONE, "555-2");
    put16(raw, LAST_DATE_ON, 45000);
    putText(raw, LAST_TIME_ON, "12:34");
    put16(raw, SECURITY_LEVEL, 0xFFFE);
    put16(raw, TIMES_ON, 60000);
    raw[PAGE_LENGTH] = static_cast<char>(200);
    put16(raw, UPLOADS, 3);
    put16(raw, DOWNLOADS, 4);
    put32(raw, DAILY_BYTES, 0xFFFFFFFF);
    putText(raw, COMMENT1, "first");
    putText(raw, COMMENT2, "second");
    put16(raw, ELAPSED_MINUTES, 7);
    put16(raw, EXPIRATION_DATE, 46000);
    put16(raw, EXPIRED_SECURITY_LEVEL, 9);
    put32(raw, DOWNLOAD_BYTES, 123456);
    put32(raw, UPLOAD_BYTES, 654321);
    put32(raw, MESSAGES_READ, 11);
    put32(raw, MESSAGES_LEFT, 12);
    raw[100] = 'x';
    raw[186] = 'y';
    raw[196] = 'z';
    UsersSysRecord r;
    decodeUsersSysRecord(reinterpret_cast<const std::uint8_t*>(raw.data()), r);
    EXPECT_STREQ(r.name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_STREQ(r.city, "City");
    EXPECT_STREQ(r.password, "Pw");
    EXPECT_STREQ(r.dataPhone, "555-1");
    EXPECT_STREQ(r.homePhone, "555-2");
    EXPECT_EQ(r.lastDateOn, 45000);
    EXPECT_STREQ(r.lastTimeOn, "12:34");
    EXPECT_EQ(r.securityLevel, -2);
    EXPECT_EQ(r.timesOn, 60000);
    EXPECT_EQ(r.pageLength, 200);
    EXPECT_EQ(r.uploads, 3);
    EXPECT_EQ(r.downloads, 4);
    EXPECT_EQ(r.dailyBytes, -1);
    EXPECT_STREQ(r.comment1, "first");
    EXPECT_STREQ(r.comment2, "second");
    EXPECT_EQ(r.elapsedMinutes, 7);
    EXPECT_EQ(r.expirationDate, 46000);
    EXPECT_EQ(r.expiredSecurityLevel, 9);
    EXPECT_EQ(r.downloadBytes, 123456);
    EXPECT_EQ(r.uploadBytes, 654321);
    EXPECT_EQ(r.messagesRead, 11);
    EXPECT_EQ(r.messagesLeft, 12);

    std::uint8_t back[RECORD_BYTES];
    encodeUsersSysRecord(r, back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), sizeof back), raw);

    // Bytes after a text's NUL go back as they were unless the text changed.
    std::string noisy = UsersFile::pattern(RECORD_BYTES, 5);
    noisy[CITY + 3] = '\0';
    decodeUsersSysRecord(reinterpret_cast<const std::uint8_t*>(noisy.data()), r);
    encodeUsersSysRecord(r, back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), sizeof back), noisy);
    std::strcpy(r.city, "Oxford");
    encodeUsersSysRecord(r, back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back + CITY), CITY_WIDTH), std::string("Oxford") + std::string(19, '\0'));
}

struct SectionCase {
    const char* name;
    std::uint16_t flags;
    std::uint16_t confCount;
    std::uint16_t recordSize;
    std::uint16_t tpa1, tpa2;
    bool lmrs, bitmaps, tpa1Held, tpa2Held;
};
const SectionCase SECTION_CASES[] = {
    {"header and record only", 0, 20, 218, 10, 6, false, false, false, false},
    {"LMRs alone", LOAD_LMRS, 20, 218, 10, 6, true, false, false, false},
    {"bitmaps alone", LOAD_CONF_FLAGS, 41, 218, 10, 6, false, true, false, false},
    {"everything", LOAD_LMRS | LOAD_CONF_FLAGS | LOAD_TPA, 41, 218, 10, 6, true, true, true, true},
    {"a longer record is stepped over", LOAD_LMRS | LOAD_CONF_FLAGS, 20, 400, 10, 6, true, true, false, false},
    {"only the second TPA block", LOAD_TPA, 20, 218, 0, 6, false, false, false, true},
    {"no conferences", LOAD_LMRS | LOAD_CONF_FLAGS | LOAD_TPA, 0, 218, 10, 6, false, true, true, true},
    {"door start-up flags pass through", 0x0F | LOAD_LMRS, 20, 218, 10, 6, true, false, false, false},
};

TEST_F(UsersSysTest, SectionsAreKeptAsTheFlagsAskAndTheUpdateChangesOnlyTheUpdatedFlag) {
    for (const SectionCase& c : SECTION_CASES) {
        SetUp();
        UsersFile file;
        file.confCount = c.confCount;
        file.recordSize = c.recordSize;
        file.tpa1 = c.tpa1;
        file.tpa2 = c.tpa2;
        const std::string original = file.build();
        write(original);
        ASSERT_EQ(read(c.flags), 0) << c.name << ": " << (usersSys.failure ? usersSys.failure : "");
        EXPECT_STREQ(usersSys.record.name, "ALICE LIDDELL") << c.name;
        EXPECT_EQ(qvxConfig.confBitmapBytes, bitmapBytesFor(c.confCount)) << c.name;
        EXPECT_EQ(usersSys.lastMessageRead != nullptr, c.lmrs) << c.name;
        EXPECT_EQ(usersSys.confFlags != nullptr, c.bitmaps) << c.name;
        EXPECT_EQ(usersSys.tpaBlock1 != nullptr, c.tpa1Held) << c.name;
        EXPECT_EQ(usersSys.tpaBlock2 != nullptr, c.tpa2Held) << c.name;
        if (c.lmrs) {
            for (std::uint32_t n = 0; n < c.confCount; ++n) {
                EXPECT_EQ(usersSys.lastMessageRead[n], static_cast<std::int32_t>(n * 1000 + 7)) << c.name;
            }
        }
        if (c.bitmaps) {
            // File bitmap b (filled with 0x11 * (b + 1)) lands in its slot.
            const std::uint16_t bytes = qvxConfig.confBitmapBytes;
            for (int b = 0; b < BITMAPS; ++b) {
                const int slot = BITMAP_SLOT_IN_FILE_ORDER[b];
                const std::uint8_t* at = slot < FLAG_BITMAPS ? usersSys.confFlags + slot * bytes
                                                                  : usersSys.confFlags2 + (slot - FLAG_BITMAPS) * bytes;
                EXPECT_EQ(at[0], 0x11 * (b + 1)) << c.name << " bitmap " << b;
                EXPECT_EQ(at[bytes - 1], 0x11 * (b + 1)) << c.name << " bitmap " << b;
            }
            EXPECT_EQ(usersSys.confFlags[0], 0x33);   // the third bitmap of the file is confFlags 0
        }
        if (c.tpa1Held) { EXPECT_EQ(usersSys.tpaBlock1[c.tpa1 - 1], 'a') << c.name; }
        if (c.tpa2Held) { EXPECT_EQ(usersSys.tpaBlock2[c.tpa2 - 1], 'B') << c.name; }

        updateUsersSys();
        std::string expected = original;
        expected[UPDATED_FLAG] = 1;
        EXPECT_EQ(bytes(), expected) << c.name;
        EXPECT_EQ(usersSys.lastMessageRead, nullptr) << c.name;
        EXPECT_EQ(usersSys.confFlags, nullptr) << c.name;
        EXPECT_EQ(usersSys.tpaBlock2, nullptr) << c.name;
    }
}

TEST_F(UsersSysTest, TheUpdateStepsOverWhatWasNotLoaded) {
    UsersFile file;
    file.recordSize = 400;
    std::string original = file.build();
    write(original);
    ASSERT_EQ(read(LOAD_CONF_FLAGS), 0);
    usersSys.record.securityLevel = 99;
    usersSys.confFlags[0] = 0x01;   // written to the third bitmap of the file

    // Meanwhile the host changes what the door did not load: the rest of the
    // record, an LMR, a TPA byte. The update must leave those as they are now.
    std::string now = original;
    now[HEADER_BYTES + 300] = 'H';
    now[file.lmrAt() + 4] = 'L';
    now[file.tpaAt()] = 'T';
    write(now);

    updateUsersSys();
    std::string expected = now;
    expected[UPDATED_FLAG] = 1;
    put16(expected, HEADER_BYTES + SECURITY_LEVEL, 99);
    expected[file.bitmapsAt() + 2 * file.bitmapBytes()] = 0x01;
    EXPECT_EQ(bytes(), expected);
}

TEST_F(UsersSysTest, ChangesTheDoorMadeAreWrittenToTheirSections) {
    UsersFile file;
    const std::string original = file.build();
    write(original);
    ASSERT_EQ(read(LOAD_LMRS | LOAD_CONF_FLAGS | LOAD_TPA), 0);
    usersSys.lastMessageRead[19] = 0x01020304;
    usersSys.confFlags2[5] = 0xEE;   // second byte... of confFlags2 1: the file's last bitmap
    usersSys.tpaBlock2[0] = 'z';
    qvxConfig.confBitmapBytes = 100;   // a later configuration must not resize the bitmaps held
    updateUsersSys();
    std::string expected = original;
    expected[UPDATED_FLAG] = 1;
    put32(expected, file.lmrAt() + 19 * 4, 0x01020304);
    expected[file.bitmapsAt() + 6 * 5] = static_cast<char>(0xEE);
    expected[file.tpaAt() + file.tpa1] = 'z';
    EXPECT_EQ(bytes(), expected);
}

struct RefusalCase {
    const char* name;
    void (*prepare)(UsersFile& file, std::string& bytes);
    std::uint16_t flags;
    const char* message;
};
const RefusalCase REFUSAL_CASES[] = {
    {"version 1449", [](UsersFile& f, std::string& b) { f.version = 1449; b = f.build(); }, 0, "Wrong version users.sys"},
    {"shorter than the header", [](UsersFile&, std::string& b) { b.resize(30); }, 0, "Error reading users.sys file"},
    {"shorter than the record", [](UsersFile&, std::string& b) { b.resize(200); }, 0, "Error reading users.sys file"},
    {"LMRs cut short", [](UsersFile& f, std::string& b) { b.resize(f.lmrAt() + 10); }, LOAD_LMRS,
     "Error reading users.sys file"},
    {"bitmaps cut short", [](UsersFile& f, std::string& b) { b.resize(f.bitmapsAt() + 12); }, LOAD_CONF_FLAGS,
     "Error reading users.sys file"},
    {"TPA cut short", [](UsersFile& f, std::string& b) { b.resize(f.tpaAt() + 12); }, LOAD_TPA,
     "Error reading users.sys file"},
    {"TPA flag without blocks", [](UsersFile& f, std::string& b) { f.tpaPresent = 0; b = f.build(); }, LOAD_TPA,
     "TPA not present"},
    {"TPA sizes both 0", [](UsersFile& f, std::string& b) { f.tpa1 = f.tpa2 = 0; b = f.build(); }, LOAD_TPA,
     "TPA not present"},
    {"65535 conferences, a short file", [](UsersFile& f, std::string& b) { f.confCount = 65535; b = f.build(); b.resize(5000); },
     LOAD_LMRS, "Error reading users.sys file"},
};

TEST_F(UsersSysTest, RefusalsNameTheirCauseAndLeaveTheFileAlone) {
    for (const RefusalCase& c : REFUSAL_CASES) {
        SetUp();
        UsersFile file;
        std::string content = file.build();
        c.prepare(file, content);
        write(content);
        EXPECT_EQ(read(c.flags), -1) << c.name;
        ASSERT_NE(usersSys.failure, nullptr) << c.name;
        EXPECT_STREQ(usersSys.failure, c.message) << c.name;
        EXPECT_EQ(usersSys.recordLoaded, 0) << c.name;
        updateUsersSys();   // nothing loaded: nothing written
        EXPECT_EQ(bytes(), content) << c.name;
    }
}

TEST_F(UsersSysTest, AMissingFileAsksForAComment) {
    EXPECT_EQ(read(0), -1);
    EXPECT_STREQ(usersSys.failure, "USERS.SYS file.");
    EXPECT_STREQ(usersSys.usersSysPath, path.c_str());
    updateUsersSys();
    EXPECT_FALSE(testsupport::fileExists(path));
}

TEST_F(UsersSysTest, SectionsTooBigForMemoryAreRefusedWithTheirMessage) {
    UsersFile file;
    file.confCount = 65535;   // 262,140 bytes of LMRs: more than 16 bits can count
    file.tpa1 = 20000;
    write(file.build());
    const struct {
        pc::Heap heap;
        std::uint32_t limit;
        std::uint16_t flags;
        const char* message;
    } cases[] = {
        {pc::Heap::FAR, 200000, LOAD_LMRS, "Unable to allocate memory for LMRs"},
        {pc::Heap::FAR, 50000, LOAD_CONF_FLAGS, "Unable to allocate memory for flags"},
        {pc::Heap::NEAR, 10000, LOAD_TPA, "Unable to allocate memory for TPA"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        pc::setHeapLimit(c.heap, c.limit);
        EXPECT_EQ(read(c.flags), -1) << c.message;
        EXPECT_STREQ(usersSys.failure, c.message);
    }
    // With room, all of it loads.
    TearDown();
    SetUp();
    ASSERT_EQ(read(LOAD_LMRS | LOAD_CONF_FLAGS | LOAD_TPA), 0) << (usersSys.failure ? usersSys.failure : "");
    EXPECT_EQ(usersSys.lastMessageRead[65534], static_cast<std::int32_t>(65534u * 1000 + 7));
    EXPECT_EQ(qvxConfig.confBitmapBytes, 8192);
}

struct NameCase {
    const char* name;
    std::int32_t userRecord;
    std::uint8_t sysopUsesRealName;
    const char* recordName;
    const char* firstName;
    const char* userName;
};
const NameCase NAME_CASES[] = {
    {"the sysop under an alias", 1, 0, "JOHN Q SMITH", "John", "SYSOP"},
    {"the sysop under the real name", 1, 1, "ALICE LIDDELL", "Alice", "ALICE LIDDELL"},
    {"any other caller", 2, 0, "ALICE LIDDELL", "Alice", "ALICE LIDDELL"},
    {"a one-word name", 5, 0, "CHESHIRE", "Cheshire", "CHESHIRE"},
};

TEST_F(UsersSysTest, NamesFollowTheSysopRule) {
    for (const NameCase& c : NAME_CASES) {
        SetUp();
        std::strcpy(qvxConfig.sysopName, "JOHN SMITH");
        qvxConfig.sysopUsesRealName = c.sysopUsesRealName;
        qvxSys.userRecordNumber = c.userRecord;
        std::string content = UsersFile{}.build();
        std::memset(&content[HEADER_BYTES + NAME], 0, NAME_WIDTH);
        putText(content, HEADER_BYTES + NAME, c.recordName);
        write(content);
        ASSERT_EQ(read(0), 0) << c.name;
        EXPECT_STREQ(doorUser.firstName, c.firstName) << c.name;
        EXPECT_STREQ(doorUser.userName, c.userName) << c.name;
        EXPECT_STREQ(doorUser.lastDateText, "05-01-24") << c.name;
    }
}

TEST_F(UsersSysTest, ExpiredUsersGetTheExpiredLevelOnlyWhenEnforced) {
    const std::uint16_t today = dayNumberOf(2024, 5, 6);
    const struct {
        std::uint8_t enforce;
        std::uint16_t expiration;
        std::int16_t level;
    } cases[] = {
        {1, static_cast<std::uint16_t>(today - 1), 5},
        {0, static_cast<std::uint16_t>(today - 1), 20},
        {1, today, 20},   // on the day itself the normal level applies
        {1, 0, 20},       // no expiration date
    };
    for (const auto& c : cases) {
        SetUp();
        qvxConfig.enforceExpiration = c.enforce;
        std::string content = UsersFile{}.build();
        put16(content, HEADER_BYTES + EXPIRATION_DATE, c.expiration);
        write(content);
        ASSERT_EQ(read(0), 0);
        EXPECT_EQ(doorUser.securityLevel, c.level) << int{c.enforce} << " " << c.expiration;
    }
}

TEST_F(UsersSysTest, PageLengthComesFromTheRecord) {
    write(UsersFile{}.build());
    ASSERT_EQ(read(0), 0);
    doorState.commMode = CommMode::Remote;
    setPageLength();
    EXPECT_EQ(doorState.linesPerPage, 23);
}

TEST_F(UsersSysTest, AFailedUpdateSaysSo) {
    write(UsersFile{}.build());
    ASSERT_EQ(read(LOAD_LMRS), 0);
    pc::Fault fault;
    fault.kind = pc::FaultKind::WRITE;
    fault.persistent = true;
    pc::injectFault(fault);
    updateUsersSys();
    pc::clearFaults();
    EXPECT_STREQ(usersSys.failure, "Error updating users.sys");
}

// The update's search for the file it loaded: refused once by another node,
// it is tried again and the update made; refused for good, or the file gone,
// the update is reported, not skipped without a word, and nothing is made.
struct UpdateSearchCase {
    const char* name;
    dos::ExtendedError error;
    bool persistent;
    bool removed;           // the file is gone before the update
    bool updated;
    const char* reported;   // in the report line, or null for none
};
const UpdateSearchCase UPDATE_SEARCH_CASES[] = {
    {"refused once while another node holds the folder",
     {dos::error::SHARING_VIOLATION, dos::errclass::LOCKED, dos::action::DELAYED_RETRY, dos::locus::BLOCK_DEVICE},
     false, false, true, nullptr},
    {"refused for good",
     {dos::error::ACCESS_DENIED, dos::errclass::AUTHORIZATION, dos::action::USER, dos::locus::BLOCK_DEVICE}, true,
     false, false, "(5:3:2:3) Error Opening File"},
    {"the file gone", {}, false, true, false, "(2:8:2:3) Error Opening File"},
};

TEST_F(UsersSysTest, AFailedSearchBeforeTheUpdateIsRetriedOrReported) {
    for (const UpdateSearchCase& c : UPDATE_SEARCH_CASES) {
        SCOPED_TRACE(c.name);
        const std::string original = UsersFile{}.build();
        write(original);
        ASSERT_EQ(read(LOAD_LMRS), 0);
        if (c.removed) {
            ASSERT_EQ(std::remove(path.c_str()), 0);
        } else {
            pc::Fault fault;
            fault.kind = pc::FaultKind::FIND;
            fault.error = c.error;
            fault.persistent = c.persistent;
            pc::injectFault(fault);
        }
        testing::internal::CaptureStderr();
        updateUsersSys();
        const std::string said = testing::internal::GetCapturedStderr();
        pc::clearFaults();
        if (c.reported != nullptr) {
            EXPECT_NE(said.find(c.reported), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        if (c.removed) {
            EXPECT_FALSE(testsupport::fileExists(path)) << "nothing made from what was loaded";
        } else {
            EXPECT_EQ(bytes() != original, c.updated);
        }
    }
}

}  // namespace
