#include "files/file_primitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::readWholeFile;
using testsupport::writeWholeFile;

constexpr std::uint8_t READ_ONLY = 0x00;
constexpr std::uint8_t READ_WRITE = 0x02;

using FilePrimitivesTest = testsupport::LibraryTest;

pc::Fault extendedFault(pc::FaultKind kind, dos::ExtendedError error) {
    pc::Fault fault;
    fault.kind = kind;
    fault.effect = pc::FaultEffect::EXTENDED_ERROR;
    fault.error = error;
    return fault;
}

}  // namespace

TEST_F(FilePrimitivesTest, OpenReadAndShortReadAtTheEnd) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "hello"));
    fileError = FileError{99, 7, 6, 5};

    const int handle = openFile(file.c_str(), READ_ONLY);
    ASSERT_GE(handle, 5);
    EXPECT_EQ(fileError.code, 0);
    EXPECT_EQ(fileTable.lastHandle, handle);
    EXPECT_STREQ(fileTable.names[handle], file.c_str());
    EXPECT_TRUE(handleIsOpen(handle));

    char buffer[8] = {};
    EXPECT_EQ(readFile(handle, buffer, 5), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(fileError.code, 0);

    // At the end of the file: 0 bytes, marked as a short read; class and locus stay.
    EXPECT_EQ(readFile(handle, buffer, 5), 0);
    EXPECT_EQ(fileError.code, ERR_SHORT_READ);
    EXPECT_EQ(fileError.action, ACTION_USER);
    EXPECT_EQ(fileError.errorClass, 7);
    EXPECT_EQ(fileError.locus, 6);

    closeFile(handle);
    EXPECT_FALSE(handleIsOpen(handle));
    EXPECT_STREQ(handleName(handle), "");
}

TEST_F(FilePrimitivesTest, FailuresLeaveTheExtendedError) {
    EXPECT_EQ(openFile(path("MISSING.TXT").c_str(), READ_ONLY), -1);
    EXPECT_EQ(fileError.code, dos::error::FILE_NOT_FOUND);
    EXPECT_EQ(fileError.action, dos::action::USER);

    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "0123456789"));
    const int handle = openFile(file.c_str(), READ_WRITE);
    ASSERT_GE(handle, 0);
    char buffer[4];

    struct Case {
        const char* name;
        pc::FaultKind kind;
        dos::ExtendedError error;
    };
    const Case cases[] = {
        {"read", pc::FaultKind::READ, {30, 5, 4, 2}},
        {"write", pc::FaultKind::WRITE, {29, 5, 7, 2}},
        {"commit", pc::FaultKind::COMMIT, {31, 5, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::injectFault(extendedFault(c.kind, c.error));
        std::int32_t result = 0;
        if (c.kind == pc::FaultKind::READ) result = readFile(handle, buffer, 4);
        if (c.kind == pc::FaultKind::WRITE) result = writeFile(handle, "abcd", 4);
        if (c.kind == pc::FaultKind::COMMIT) result = commitFile(handle);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(fileError.code, c.error.code);
        EXPECT_EQ(fileError.errorClass, c.error.errorClass);
        EXPECT_EQ(fileError.action, c.error.action);
        EXPECT_EQ(fileError.locus, c.error.locus);
        pc::clearFaults();
    }

    // A write the disk cannot hold returns the short count, marked 39 with action 3.
    pc::Fault shortWrite;
    shortWrite.kind = pc::FaultKind::WRITE;
    shortWrite.effect = pc::FaultEffect::SHORT_COUNT;
    shortWrite.shortCount = 2;
    pc::injectFault(shortWrite);
    EXPECT_EQ(writeFile(handle, "abcd", 4), 2);
    EXPECT_EQ(fileError.code, ERR_SHORT_WRITE);
    EXPECT_EQ(fileError.action, ACTION_USER);
}

TEST_F(FilePrimitivesTest, CommitAsksDosOnlyFromVersion330) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "x"));
    const int handle = openFile(file.c_str(), READ_WRITE);
    ASSERT_GE(handle, 0);
    struct Case {
        std::uint8_t major, minor;
        int result;
    };
    const Case cases[] = {{2, 11, 0}, {3, 20, 0}, {3, 30, -1}, {6, 20, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
        dosVersion = DosVersion{c.major, c.minor};
        pc::injectFault(extendedFault(pc::FaultKind::COMMIT, {31, 5, 4, 2}));
        EXPECT_EQ(commitFile(handle), c.result);
        pc::clearFaults();
    }
}

TEST_F(FilePrimitivesTest, WriteOfZeroBytesCutsTheFile) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, std::string(100, 'x')));
    const int handle = openFile(file.c_str(), READ_WRITE);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(seekFile(handle, 10, dos::seek::FROM_START), 10);
    fileError.code = 77;
    EXPECT_EQ(writeFile(handle, "", 0), 0);
    EXPECT_EQ(fileError.code, 0);
    closeFile(handle);
    EXPECT_EQ(readWholeFile(file), std::string(10, 'x'));
}

TEST_F(FilePrimitivesTest, SeekLeavesTheFileErrorAlone) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "0123456789"));
    const int handle = openFile(file.c_str(), READ_ONLY);
    ASSERT_GE(handle, 0);
    fileError = FileError{12, 1, 2, 3};
    EXPECT_EQ(seekFile(handle, -3, dos::seek::FROM_END), 7);
    EXPECT_EQ(seekFile(handle, 2, dos::seek::FROM_CURRENT), 9);
    pc::injectFault(extendedFault(pc::FaultKind::SEEK, {6, 7, 4, 1}));
    EXPECT_EQ(seekFile(handle, 0, dos::seek::FROM_START), -1);
    EXPECT_EQ(fileError.code, 12);
    EXPECT_EQ(fileError.action, 3);
}

TEST_F(FilePrimitivesTest, CreateEmptiesAndReopensWithTheMode) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "old contents"));

    const int readOnly = createFile(file.c_str(), READ_ONLY, 0);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(readWholeFile(file), "");
    EXPECT_EQ(fileTable.lastHandle, readOnly);
    // Opened for reading only, as asked: DOS refuses a write.
    EXPECT_EQ(writeFile(readOnly, "abc", 3), -1);
    EXPECT_EQ(fileError.code, dos::error::ACCESS_DENIED);
    closeFile(readOnly);

    const int readWrite = createFile(file.c_str(), READ_WRITE, 0);
    ASSERT_GE(readWrite, 0);
    EXPECT_EQ(writeFile(readWrite, "abc", 3), 3);
    closeFile(readWrite);
    EXPECT_EQ(readWholeFile(file), "abc");

    pc::injectFault(extendedFault(pc::FaultKind::CREATE, {5, 3, 3, 2}));
    EXPECT_EQ(createFile(file.c_str(), READ_WRITE, 0), -1);
    EXPECT_EQ(fileError.code, 5);
    EXPECT_EQ(readWholeFile(file), "abc");
}

TEST_F(FilePrimitivesTest, DuplicateCopiesTheName) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "abcdef"));
    const int handle = openFile(file.c_str(), READ_ONLY);
    ASSERT_GE(handle, 0);
    const int copy = duplicateHandle(handle);
    ASSERT_GE(copy, 0);
    EXPECT_NE(copy, handle);
    EXPECT_EQ(fileTable.lastHandle, copy);
    EXPECT_STREQ(handleName(copy), file.c_str());
    closeFile(copy);
    // The original stays usable after its duplicate is closed.
    char buffer[3];
    EXPECT_EQ(readFile(handle, buffer, 3), 3);

    EXPECT_EQ(duplicateHandle(17), -1);   // not open
    EXPECT_EQ(fileError.code, dos::error::INVALID_HANDLE);
    EXPECT_EQ(fileTable.lastHandle, copy);
}

TEST_F(FilePrimitivesTest, CloseLeavesForeignHandlesAlone) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "abc"));
    // Opened behind this layer's back: no name entry, so closeFile must not touch it.
    const int foreign = dos::openFile(file.c_str(), READ_ONLY);
    ASSERT_GE(foreign, 0);
    closeFile(foreign);
    closeAllFiles();
    char buffer[3];
    EXPECT_EQ(dos::readHandle(foreign, buffer, 3), 3);
    EXPECT_EQ(dos::closeHandle(foreign), 0);
}

TEST_F(FilePrimitivesTest, TwentyFirstHandleFailsWithTooManyOpenFiles) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "abc"));
    int opened = 0;
    int last = -1;
    for (int i = 0; i < 30; ++i) {
        const int handle = openFile(file.c_str(), READ_ONLY | dos::open::DENY_NONE);
        if (handle < 0) break;
        last = handle;
        ++opened;
    }
    // Handles 0 to 4 are the predefined ones; 5 to 19 are left.
    EXPECT_EQ(opened, 15);
    EXPECT_EQ(fileError.code, dos::error::TOO_MANY_OPEN_FILES);
    EXPECT_EQ(last, 19);
    EXPECT_EQ(fileTable.lastHandle, 19);
    closeAllFiles();
    EXPECT_GE(openFile(file.c_str(), READ_ONLY), 0);
}

TEST_F(FilePrimitivesTest, LongHostPathIsKeptCut) {
    const std::string file = dir.path() + "/" + std::string(150, 'N') + ".TXT";
    ASSERT_TRUE(writeWholeFile(file, "abc"));
    const int handle = openFile(file.c_str(), READ_ONLY);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(std::string(handleName(handle)), file.substr(0, FILE_NAME_SIZE - 1));
}

TEST_F(FilePrimitivesTest, FindFirstGivesTheAttribute) {
    ASSERT_TRUE(writeWholeFile(path("DATA.TXT"), "abc"));
    EXPECT_EQ(findFirst(dir.path().c_str()), 0x10);
    EXPECT_EQ(findFirst(path("MISSING.TXT").c_str()), 0xFF);
    EXPECT_EQ(findFirst(path("DATA.TXT").c_str()) & 0x10, 0);
    EXPECT_NE(findFirst(path("*.TXT").c_str()), 0xFF);
}

TEST(FilePrimitivesFindByte, ScansOnlyTheCount) {
    const std::uint8_t bytes[] = {1, 2, 0x1A, 4, 0x1A};
    EXPECT_EQ(findByte(bytes, 0x1A, 5), bytes + 2);
    EXPECT_EQ(findByte(bytes, 0x1A, 2), nullptr);
    EXPECT_EQ(findByte(bytes, 1, 0), nullptr);
}

TEST_F(FilePrimitivesTest, AppendOpenTrimsTheEndOfFileMark) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::string text44(44, 't');
    const std::string text300(300, 'x');
    const Case cases[] = {
        {"trailing marks", "abc\x1A\x1A\x1A", "abc"},
        {"mark in the last block cuts what follows", "hello\x1Aworld", "hello"},
        {"marks from a block boundary step back one block", text44 + std::string(256, '\x1A'), text44},
        {"a mark before the last block is left", "ab\x1A" + text300, "ab\x1A" + text300},
        {"no mark", "plain text\r\n", "plain text\r\n"},
        {"nothing but marks", std::string(300, '\x1A'), ""},
        {"empty file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("LOG.TXT");
        ASSERT_TRUE(writeWholeFile(file, c.before));
        const int handle = openAppend(file.c_str(), READ_WRITE);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(seekFile(handle, 0, dos::seek::FROM_CURRENT), static_cast<std::int32_t>(c.after.size()));
        EXPECT_EQ(writeFile(handle, "+", 1), 1);
        closeFile(handle);
        EXPECT_EQ(readWholeFile(file), c.after + "+");
    }
}

TEST_F(FilePrimitivesTest, AppendOpenCreatesAMissingFile) {
    // Write-only is enough here: there is no end to trim.
    const std::string file = path("NEW.TXT");
    const int handle = openAppend(file.c_str(), dos::open::WRITE);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(findFirst(file.c_str()) & (dos::attr::READ_ONLY | dos::attr::HIDDEN | dos::attr::SYSTEM), 0);
    char byte;
    EXPECT_EQ(readFile(handle, &byte, 1), -1);   // opened for writing only
    EXPECT_EQ(writeFile(handle, "line", 4), 4);
    closeFile(handle);
    EXPECT_EQ(readWholeFile(file), "line");

    EXPECT_EQ(openAppend(path("NO/SUCH/DIR.TXT").c_str(), READ_WRITE), -1);
}
