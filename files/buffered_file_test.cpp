#include "files/buffered_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/tick_timer.h"
#include "door/door_exit.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "session/session_monitor.h"
#include "terminal/output.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::readWholeFile;
using testsupport::writeWholeFile;

class BufferedFileTest : public testsupport::LibraryTest {
protected:
    // Opens the file for reading with a buffer of `size` bytes.
    void openForReading(const std::string& file, std::uint16_t size, BufferedFile& object) {
        ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_READ | OPEN_DENY_NONE, &object), 0);
        ASSERT_EQ(setFileBufferSize(&object, size), 0);
        ASSERT_EQ(object.size, size);
    }
};

std::uint32_t nearBlocks() { return pc::arena.blocks[static_cast<int>(pc::Heap::NEAR)]; }

pc::Fault failing(pc::FaultKind kind, dos::ExtendedError error, bool persistent) {
    pc::Fault fault;
    fault.kind = kind;
    fault.error = error;
    fault.persistent = persistent;
    return fault;
}

// Printable bytes that differ from their neighbours, so a wrong offset shows.
std::string patternBytes(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += static_cast<char>('!' + i % 90);
    return bytes;
}

struct Line {
    int result;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
};
void PrintTo(const Line& line, std::ostream* out) { *out << "{" << line.result << ", \"" << line.text << "\"}"; }

}  // namespace

TEST_F(BufferedFileTest, ReadsTextLines) {
    struct Case {
        const char* name;
        std::string content;
        std::uint16_t bufferSize;
        std::uint16_t capacity;
        std::vector<Line> lines;   // every result before the first -1
    };
    const std::string x63(63, 'x');
    const std::string y100(100, 'y');
    const Case cases[] = {
        {"last line without line end", "ab\r\ncd", 2048, 80, {{0, "ab"}, {1, "cd"}}},
        {"last line with line end", "ab\r\ncd\r\n", 2048, 80, {{0, "ab"}, {0, "cd"}}},
        {"a lone CR swallows the next character", "ab\rcd", 2048, 80, {{0, "ab"}, {1, "d"}}},
        {"Ctrl-Z first gives one empty line", "\x1Ahidden\r\n", 2048, 80, {{1, ""}}},
        {"text after Ctrl-Z is never returned", "ab\r\ncd\x1A" "ef\r\n", 2048, 80, {{0, "ab"}, {1, "cd"}}},
        {"empty file", "", 2048, 80, {}},
        {"long lines come in pieces", "abcdefgh\r\nij\r\n", 2048, 4, {{0, "abc"}, {0, "def"}, {0, "gh"}, {0, "ij"}}},
        {"a piece of exactly capacity - 1 leaves the line end for an empty line", "abc\r\nd\r\n", 2048, 4,
         {{0, "abc"}, {0, ""}, {0, "d"}}},
        {"pieces without a line end", "abcdefgh", 2048, 4, {{1, "abc"}, {1, "def"}, {1, "gh"}}},
        {"CR LF split across loads", x63 + "\r\ncd\r\n", 64, 80, {{0, x63}, {0, "cd"}}},
        {"a last load of only the LF is no line", x63 + "\r\n", 64, 80, {{0, x63}}},
        {"a line continues over loads", y100 + "\r\nz", 64, 200, {{0, y100}, {1, "z"}}},
        {"a line cut by the end of a full load is not a result", std::string(64, 'w'), 64, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("TEXT.TXT");
        ASSERT_TRUE(writeWholeFile(file, c.content));
        BufferedFile object;
        openForReading(file, c.bufferSize, object);
        std::vector<Line> lines;
        char text[256];
        for (int i = 0; i < 20; ++i) {
            const int result = readTextLine(text, c.capacity, &object);
            if (result == -1) break;
            lines.push_back({result, text});
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(readTextLine(text, c.capacity, &object), -1);   // and stays at the end
        EXPECT_EQ(closeBufferedFile(&object), 0);
    }
    EXPECT_EQ(nearBlocks(), 0u);
}

TEST_F(BufferedFileTest, TextLineNeedsRoomForACharacterAndTheNul) {
    const std::string file = path("TEXT.TXT");
    ASSERT_TRUE(writeWholeFile(file, "ab\r\n"));
    BufferedFile object;
    openForReading(file, 2048, object);
    char text[4] = "zzz";
    EXPECT_EQ(readTextLine(text, 1, &object), -1);
    EXPECT_EQ(readTextLine(text, 0, &object), -1);
    EXPECT_STREQ(text, "zzz");
    EXPECT_EQ(readTextLine(text, 2, &object), 0);   // nothing was consumed
    EXPECT_STREQ(text, "a");
    closeBufferedFile(&object);
}

TEST_F(BufferedFileTest, BufferHalvesDownTo64UnderASmallNearHeap) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "abc"));
    struct Case {
        std::uint32_t heapRoom;   // the near heap's room, block overhead included
        std::uint16_t size;       // 0: no buffer at all
    };
    const Case cases[] = {{0xC000, 2048}, {2050, 2048}, {2049, 1024}, {300, 256}, {66, 64}, {65, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.heapRoom);
        pc::setHeapLimit(pc::Heap::NEAR, c.heapRoom);
        BufferedFile object;
        if (c.size != 0) {
            ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_READ, &object), 0);
            EXPECT_EQ(object.size, c.size);
            EXPECT_EQ(fileTable.buffers[object.handle], object.buffer);
            char text[8];
            EXPECT_EQ(readTextLine(text, sizeof text, &object), 1);
            EXPECT_STREQ(text, "abc");
            EXPECT_EQ(closeBufferedFile(&object), 0);
        } else {
            EXPECT_EQ(openBufferedFile(file.c_str(), OPEN_READ, &object), -1);
            EXPECT_EQ(fileError.code, ERR_NO_BUFFER_MEMORY);
            EXPECT_EQ(object.handle, -1);
            EXPECT_FALSE(handleIsOpen(fileTable.lastHandle));   // the handle was closed again
        }
        EXPECT_EQ(nearBlocks(), 0u);
    }

    // Enlarging frees the old buffer first, then halves from the size asked.
    pc::setHeapLimit(pc::Heap::NEAR, 5000);
    BufferedFile object;
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_READ, &object), 0);
    EXPECT_EQ(setFileBufferSize(&object, 16384), 0);
    EXPECT_EQ(object.size, 4096);
    EXPECT_EQ(fileTable.buffers[object.handle], object.buffer);
    EXPECT_EQ(nearBlocks(), 1u);
    closeBufferedFile(&object);
}

TEST_F(BufferedFileTest, FailedBufferResizeLeavesAnObjectThatRefusesWrites) {
    const std::string file = path("OUT.TXT");
    BufferedFile object;
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_CREATE | OPEN_WRITE, &object), 0);
    const int handle = object.handle;
    ASSERT_EQ(writeText("pending", &object), 0);

    pc::Fault noMemory;
    noMemory.kind = pc::FaultKind::ALLOC;
    noMemory.persistent = true;
    pc::injectFault(noMemory);
    EXPECT_EQ(setFileBufferSize(&object, 16384), -1);
    pc::clearFaults();

    EXPECT_EQ(fileError.code, ERR_NO_BUFFER_MEMORY);
    EXPECT_EQ(object.handle, -1);
    EXPECT_EQ(object.size, 0);
    EXPECT_EQ(object.buffer, nullptr);
    EXPECT_EQ(fileTable.buffers[handle], nullptr);
    EXPECT_FALSE(handleIsOpen(handle));
    EXPECT_EQ(nearBlocks(), 0u);
    EXPECT_EQ(readWholeFile(file), "pending");   // flushed before the old buffer went

    struct Case {
        const char* name;
        int (*write)(BufferedFile*);
    };
    const Case writes[] = {
        {"text", [](BufferedFile* f) { return writeText("more", f); }},
        {"bytes", [](BufferedFile* f) { return writeBytes("more", 4, f); }},
        {"no bytes", [](BufferedFile* f) { return writeBytes("", 0, f); }},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.name);
        fileError.code = 0;
        EXPECT_EQ(c.write(&object), -1);
        EXPECT_EQ(fileError.code, ERR_NO_BUFFER_MEMORY);
    }
    char text[8];
    EXPECT_EQ(readTextLine(text, sizeof text, &object), -1);
    EXPECT_EQ(readBytes(text, 4, &object), -1);
    EXPECT_EQ(closeBufferedFile(&object), 0);
    EXPECT_EQ(readWholeFile(file), "pending");
}

TEST_F(BufferedFileTest, OpenFlagsChooseHowTheFileIsOpened) {
    struct Case {
        const char* name;
        std::uint16_t flags;
        bool exists;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"create empties an existing file", OPEN_CREATE | OPEN_WRITE, true, "old text", "new"},
        {"append trims the end-of-file mark", OPEN_APPEND | OPEN_READWRITE, true, "old\x1A", "oldnew"},
        {"append creates a missing file", OPEN_APPEND | OPEN_WRITE, false, "", "new"},
        {"write creates a missing file", OPEN_WRITE, false, "", "new"},
        {"read-write writes over the start", OPEN_READWRITE | OPEN_DENY_ALL, true, "old text", "new text"},
        {"create-new makes a missing file", OPEN_CREATE_NEW | OPEN_WRITE, false, "", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("OUT.TXT");
        std::remove(file.c_str());
        if (c.exists) {
            ASSERT_TRUE(writeWholeFile(file, c.before));
        }
        BufferedFile object;
        ASSERT_EQ(openBufferedFile(file.c_str(), c.flags, &object), 0);
        EXPECT_EQ(object.flags, c.flags & BF_ACCESS_MASK);
        EXPECT_EQ(writeText("new", &object), 0);
        EXPECT_EQ(closeBufferedFile(&object), 0);
        EXPECT_EQ(readWholeFile(file), c.after);
    }
    EXPECT_EQ(nearBlocks(), 0u);
}

TEST_F(BufferedFileTest, CreateNewNeverTakesAnExistingName) {
    const std::string file = path("OUT.TXT");
    ASSERT_TRUE(writeWholeFile(file, "kept"));
    BufferedFile object;
    testing::internal::CaptureStderr();
    EXPECT_EQ(openBufferedFile(file.c_str(), OPEN_CREATE_NEW | OPEN_WRITE, &object), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fileError.code, dos::error::FILE_EXISTS);
    EXPECT_NE(err.find("(File Exists)"), std::string::npos) << err;
    EXPECT_EQ(readWholeFile(file), "kept");
    EXPECT_EQ(nearBlocks(), 0u);
}

TEST_F(BufferedFileTest, SeekAndRewindKeepPendingBytesTheyCouldNotWrite) {
    const std::string file = path("OUT.TXT");
    BufferedFile object;
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_CREATE | OPEN_READWRITE, &object), 0);
    for (const bool rewind : {false, true}) {
        SCOPED_TRACE(rewind ? "rewind" : "seek");
        EXPECT_EQ(writeText("pending", &object), 0);
        pc::injectFault(failing(pc::FaultKind::WRITE, {29, 5, 4, 2}, false));   // not retried
        testing::internal::CaptureStderr();
        EXPECT_EQ(rewind ? rewindBufferedFile(&object) : seekBufferedFile(&object, 0, dos::seek::FROM_START), -1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(fileError.code, 29);
        EXPECT_TRUE(object.flags & BF_DIRTY);
        EXPECT_EQ(object.position, 7);
        EXPECT_EQ(flushBufferedFile(&object), 0);   // the bytes were not lost
        EXPECT_EQ(readWholeFile(file), rewind ? "pendingpending" : "pending");
    }
    EXPECT_EQ(closeBufferedFile(&object), 0);
}

TEST_F(BufferedFileTest, OpeningAMissingFileForReadingFails) {
    BufferedFile object;
    testing::internal::CaptureStderr();
    EXPECT_EQ(openBufferedFile(path("MISSING.TXT").c_str(), OPEN_READ, &object), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(object.handle, -1);
    EXPECT_EQ(fileError.code, dos::error::FILE_NOT_FOUND);
    EXPECT_NE(err.find("File not found"), std::string::npos) << err;
    EXPECT_EQ(nearBlocks(), 0u);
    EXPECT_EQ(closeBufferedFile(&object), 0);
}

TEST_F(BufferedFileTest, WritesFullBlocksAndKeepsTheRest) {
    const std::string file = path("OUT.TXT");
    BufferedFile object;
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_CREATE | OPEN_WRITE, &object), 0);
    ASSERT_EQ(setFileBufferSize(&object, 64), 0);
    const std::string text = patternBytes(200);
    EXPECT_EQ(writeText(text.c_str(), &object), 0);
    EXPECT_EQ(readWholeFile(file), text.substr(0, 192));
    EXPECT_EQ(object.position, 8);
    EXPECT_TRUE(object.flags & BF_DIRTY);

    EXPECT_EQ(writeText("", &object), 0);
    EXPECT_EQ(object.position, 8);
    EXPECT_EQ(closeBufferedFile(&object), 0);
    EXPECT_EQ(readWholeFile(file), text);
    EXPECT_EQ(object.handle, 0);
    EXPECT_EQ(object.buffer, nullptr);
    EXPECT_EQ(nearBlocks(), 0u);
}

TEST_F(BufferedFileTest, AFailedWriteKeepsTheBufferForTheNextTry) {
    const std::string file = path("OUT.TXT");
    BufferedFile object;
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_CREATE | OPEN_WRITE, &object), 0);
    ASSERT_EQ(setFileBufferSize(&object, 64), 0);
    const std::string block(64, 'a');

    pc::injectFault(failing(pc::FaultKind::WRITE, {29, 5, 4, 2}, false));   // not retried
    testing::internal::CaptureStderr();
    EXPECT_EQ(writeText(block.c_str(), &object), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error Writing File " + file + " (Write fault)"), std::string::npos) << err;
    EXPECT_EQ(object.position, 64);
    EXPECT_TRUE(object.flags & BF_DIRTY);

    EXPECT_EQ(writeText("b", &object), 0);
    EXPECT_EQ(closeBufferedFile(&object), 0);
    EXPECT_EQ(readWholeFile(file), block + "b");

    // A close whose write fails gives -1 and still releases everything.
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_CREATE | OPEN_WRITE, &object), 0);
    const int handle = object.handle;
    EXPECT_EQ(writeText("lost", &object), 0);
    pc::injectFault(failing(pc::FaultKind::WRITE, {29, 5, 4, 2}, true));
    testing::internal::CaptureStderr();
    EXPECT_EQ(closeBufferedFile(&object), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(object.handle, 0);
    EXPECT_FALSE(handleIsOpen(handle));
    EXPECT_EQ(nearBlocks(), 0u);
}

TEST_F(BufferedFileTest, FlushWritesAndCommits) {
    const std::string file = path("OUT.TXT");
    BufferedFile object;
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_CREATE | OPEN_WRITE, &object), 0);
    EXPECT_EQ(writeText("abc", &object), 0);
    EXPECT_EQ(flushBufferedFile(&object), 0);
    EXPECT_EQ(readWholeFile(file), "abc");
    EXPECT_EQ(object.position, 0);
    EXPECT_FALSE(object.flags & BF_DIRTY);

    EXPECT_EQ(writeText("d", &object), 0);
    pc::injectFault(failing(pc::FaultKind::COMMIT, {31, 5, 4, 2}, false));
    EXPECT_EQ(flushBufferedFile(&object), -1);
    EXPECT_EQ(readWholeFile(file), "abcd");
    EXPECT_EQ(object.position, 0);
    EXPECT_FALSE(object.flags & (BF_DIRTY | BF_EOF));
    EXPECT_EQ(closeBufferedFile(&object), 0);
    EXPECT_EQ(readWholeFile(file), "abcd");
}

TEST_F(BufferedFileTest, ReadBytesAcrossLoads) {
    const std::string bytes = patternBytes(200);
    const std::string file = path("DATA.BIN");
    ASSERT_TRUE(writeWholeFile(file, bytes));
    BufferedFile object;
    openForReading(file, 64, object);
    char out[256];
    EXPECT_EQ(readBytes(out, 150, &object), 150);
    EXPECT_EQ(std::string(out, 150), bytes.substr(0, 150));
    EXPECT_EQ(readBytes(out, 100, &object), 50);
    EXPECT_EQ(std::string(out, 50), bytes.substr(150));
    EXPECT_EQ(readBytes(out, 10, &object), 0);
    closeBufferedFile(&object);

    // A load of nothing gives -1, even after bytes were copied in the same call.
    ASSERT_TRUE(writeWholeFile(file, bytes.substr(0, 128)));
    openForReading(file, 64, object);
    EXPECT_EQ(readBytes(out, 200, &object), -1);
    closeBufferedFile(&object);

    // No Ctrl-Z handling for blocks.
    ASSERT_TRUE(writeWholeFile(file, std::string("a\x1A" "b", 3)));
    openForReading(file, 64, object);
    EXPECT_EQ(readBytes(out, 3, &object), 3);
    EXPECT_EQ(std::string(out, 3), std::string("a\x1A" "b", 3));
    closeBufferedFile(&object);
}

TEST_F(BufferedFileTest, SeeksInsideTheBufferOrThroughDos) {
    const std::string bytes = patternBytes(200);
    const std::string file = path("DATA.BIN");
    ASSERT_TRUE(writeWholeFile(file, bytes));
    struct Case {
        const char* name;
        std::int32_t offset;
        std::uint8_t origin;
        std::int32_t result;
        std::uint16_t position, filled;
        std::int32_t dosPosition;
        int next;   // offset of the byte read next
    };
    // Each case starts after reading 10 bytes through a 64-byte buffer.
    const Case cases[] = {
        {"start: inside the block", 30, 0, 30, 30, 64, 64, 30},
        {"start: first byte of the block", 0, 0, 0, 0, 64, 64, 0},
        {"start: end of the block asks DOS", 64, 0, 64, 0, 0, 64, 64},
        {"start: beyond the block", 150, 0, 150, 0, 0, 150, 150},
        {"current: back inside", -5, 1, 5, 5, 64, 64, 5},
        {"current: to the end of the unread bytes", 54, 1, 64, 64, 64, 64, 64},
        {"current: beyond the block", 100, 1, 110, 0, 0, 110, 110},
        {"end", -10, 2, 190, 0, 0, 190, 190},
        {"other origins are refused", 5, 3, -1, 10, 64, 64, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferedFile object;
        openForReading(file, 64, object);
        char out[10];
        ASSERT_EQ(readBytes(out, 10, &object), 10);
        EXPECT_EQ(seekBufferedFile(&object, c.offset, c.origin), c.result);
        EXPECT_EQ(object.position, c.position);
        EXPECT_EQ(object.filled, c.filled);
        EXPECT_EQ(seekFile(object.handle, 0, dos::seek::FROM_CURRENT), c.dosPosition);
        ASSERT_EQ(readBytes(out, 1, &object), 1);
        EXPECT_EQ(out[0], bytes[c.next]);
        closeBufferedFile(&object);
    }
}

TEST_F(BufferedFileTest, SeekEndsTheEndOfFileStateOrSetsItOnFailure) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "hello"));
    BufferedFile object;
    openForReading(file, 64, object);
    char out[8];
    EXPECT_EQ(readBytes(out, 8, &object), 5);
    EXPECT_TRUE(object.flags & BF_EOF);
    EXPECT_EQ(seekBufferedFile(&object, 1, 0), 1);
    EXPECT_FALSE(object.flags & BF_EOF);
    EXPECT_EQ(readBytes(out, 4, &object), 4);
    EXPECT_EQ(std::string(out, 4), "ello");

    pc::injectFault(failing(pc::FaultKind::SEEK, {25, 5, 4, 2}, true));
    EXPECT_EQ(seekBufferedFile(&object, 100, 0), -1);
    pc::clearFaults();
    EXPECT_TRUE(object.flags & BF_EOF);
    EXPECT_EQ(object.position, 0);
    EXPECT_EQ(object.filled, 0);
    char text[8];
    EXPECT_EQ(readTextLine(text, sizeof text, &object), -1);
    closeBufferedFile(&object);
}

TEST_F(BufferedFileTest, SeekRewindAndZeroByteWritesOnAWritingObject) {
    const std::string file = path("OUT.TXT");
    BufferedFile object;
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_CREATE | OPEN_READWRITE, &object), 0);
    EXPECT_EQ(writeText("abcdef", &object), 0);
    // The pending bytes go out before the seek.
    EXPECT_EQ(seekBufferedFile(&object, 2, 0), 2);
    EXPECT_EQ(readWholeFile(file), "abcdef");
    EXPECT_EQ(writeText("XY", &object), 0);
    EXPECT_EQ(flushBufferedFile(&object), 0);
    EXPECT_EQ(readWholeFile(file), "abXYef");

    // A write of no bytes marks the buffer; the flush then cuts the file there.
    EXPECT_EQ(writeBytes("", 0, &object), 0);
    EXPECT_EQ(flushBufferedFile(&object), 0);
    EXPECT_EQ(readWholeFile(file), "abXY");

    EXPECT_EQ(writeText("++", &object), 0);
    fileError.code = 5;
    rewindBufferedFile(&object);
    EXPECT_EQ(fileError.code, 0);
    EXPECT_FALSE(object.flags & (BF_DIRTY | BF_EOF));
    char out[8];
    EXPECT_EQ(readBytes(out, 8, &object), 6);
    EXPECT_EQ(std::string(out, 6), "abXY++");
    EXPECT_EQ(closeBufferedFile(&object), 0);
}

TEST_F(BufferedFileTest, WriteBytesAfterReadingDropsTheReadBuffer) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "0123456789"));
    BufferedFile object;
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_READWRITE, &object), 0);
    char out[3];
    ASSERT_EQ(readBytes(out, 3, &object), 3);
    // The bytes go where DOS stands: after the block the read loaded.
    EXPECT_EQ(writeBytes("AB", 2, &object), 0);
    EXPECT_EQ(object.position, 2);
    EXPECT_EQ(object.filled, 0);
    EXPECT_EQ(closeBufferedFile(&object), 0);
    EXPECT_EQ(readWholeFile(file), "0123456789AB");
}

TEST_F(BufferedFileTest, CloseOfAnObjectNeverOpenedChangesNothing) {
    for (std::int16_t handle : {0, -1}) {
        BufferedFile object;
        object.handle = handle;
        object.position = 5;
        object.flags = BF_DIRTY | OPEN_WRITE;
        EXPECT_EQ(closeBufferedFile(&object), 0);
        EXPECT_EQ(object.handle, handle);
        EXPECT_EQ(object.position, 5);
        EXPECT_EQ(object.flags, BF_DIRTY | OPEN_WRITE);
    }
}

TEST_F(BufferedFileTest, FreeAllFileBuffersOnlyFreesBuffers) {
    const std::string file = path("DATA.TXT");
    ASSERT_TRUE(writeWholeFile(file, "abc"));
    BufferedFile first, second;
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_READ | OPEN_DENY_NONE, &first), 0);
    ASSERT_EQ(openBufferedFile(file.c_str(), OPEN_WRITE | OPEN_DENY_NONE, &second), 0);
    EXPECT_EQ(writeText("zzz", &second), 0);
    EXPECT_EQ(nearBlocks(), 2u);
    freeAllFileBuffers();
    EXPECT_EQ(nearBlocks(), 0u);
    for (std::uint8_t* buffer : fileTable.buffers) EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(handleIsOpen(first.handle));
    EXPECT_TRUE(handleIsOpen(second.handle));
    EXPECT_EQ(readWholeFile(file), "abc");   // nothing written
}
