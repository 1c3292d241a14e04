#include "platform/dos_exit_report.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/arena.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

class ExitReportTest : public testing::Test {
protected:
    void SetUp() override {
        pc::overrideSetting("DRIVE_C", dir.path().c_str());
        pc::boot();
    }
    void TearDown() override {
        pc::overrideSetting("EXIT_REPORT", nullptr);
        pc::clearSettingOverrides();
        pc::boot();
    }
    testsupport::TempDir dir;
};

// What a program holds is counted beyond the standard handles, by heap, and
// what it gives back no longer counts.
TEST_F(ExitReportTest, HandlesAndBlocksStillHeldAreCounted) {
    EXPECT_EQ(pc::exitHoldings().handles, 0u) << "the standard five are the process's";
    const int handle = dos::createFile("C:\\HELD.TXT", 0);
    ASSERT_GE(handle, 5);
    void* nearBlock = pc::heapAlloc(pc::Heap::NEAR, 100);
    void* farBlock = pc::heapAlloc(pc::Heap::FAR, 1000);
    void* another = pc::heapAlloc(pc::Heap::FAR, 10);
    pc::heapFree(pc::Heap::FAR, another);

    const pc::ExitHoldings held = pc::exitHoldings();
    EXPECT_EQ(held.handles, 1u);
    EXPECT_EQ(held.nearBlocks, 1u);
    EXPECT_EQ(held.nearBytes, 100 + pc::NEAR_BLOCK_OVERHEAD);
    EXPECT_EQ(held.farBlocks, 1u);
    EXPECT_EQ(held.farBytes, 1000 + pc::FAR_BLOCK_OVERHEAD);

    const std::string report = dir.file("exit.report");
    pc::overrideSetting("EXIT_REPORT", report.c_str());
    pc::writeExitReport(3);
    dos::closeHandle(handle);
    pc::heapFree(pc::Heap::NEAR, nearBlock);
    pc::heapFree(pc::Heap::FAR, farBlock);
    pc::writeExitReport(0);
    EXPECT_EQ(testsupport::readWholeFile(report),
              "exit=3 handles=1 near-blocks=1 near-bytes=102 far-blocks=1 far-bytes=1016\n"
              "exit=0 handles=0 near-blocks=0 near-bytes=0 far-blocks=0 far-bytes=0\n");
}

// terminate writes the line after the exit actions, so that what they give
// back is not counted.
TEST_F(ExitReportTest, TerminateReportsAfterTheExitActions) {
    static void* block = nullptr;
    block = pc::heapAlloc(pc::Heap::NEAR, 10);
    pc::registerExitAction([] { pc::heapFree(pc::Heap::NEAR, block); });
    const std::string report = dir.file("exit.report");
    pc::overrideSetting("EXIT_REPORT", report.c_str());
    static int ended = -1;
    pc::setTerminateHook([](int code) {
        ended = code;
        throw code;
    });
    try {
        pc::terminate(0x163);
    } catch (int) {
    }
    pc::setTerminateHook(nullptr);
    EXPECT_EQ(ended, 0x63);
    EXPECT_EQ(testsupport::readWholeFile(report),
              "exit=99 handles=0 near-blocks=0 near-bytes=0 far-blocks=0 far-bytes=0\n");
}

TEST_F(ExitReportTest, WithoutTheSettingNothingIsWritten) {
    pc::writeExitReport(0);
    EXPECT_FALSE(testsupport::fileExists(dir.file("exit.report")));
}

}  // namespace
