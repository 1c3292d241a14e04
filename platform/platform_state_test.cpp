#include "platform/platform_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "platform/uart.h"
#include "platform/video_bios.h"
#include "tests/support/state_scan.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> FORMS{"PLATFORM_STATE", "PLATFORM_KEPT"};

TEST(PlatformStateScan, TellsTheTwoFormsFromLooseVariablesByLine) {
    const testsupport::StateScan scan = testsupport::scanForState(
        "namespace pc {\n"
        "PLATFORM_STATE(Clock, clock);\n"
        "namespace {\n"
        "PLATFORM_KEPT(PortMap, portMap,\n"
        "              \"released range by range; \"\n"
        "              \"the rest is as fresh\");\n"
        "/* a comment\n   over two lines */\n"
        "#define TWO_LINES \\\n    1\n"
        "int wakePipe[2] = {-1, -1};\n"
        "}\n"
        "bool operator==(const A& a, const A& b);\n"
        "TerminateHook terminateHook = nullptr;\n"
        "}\n",
        FORMS);
    EXPECT_EQ(testsupport::namesOf(scan, "PLATFORM_STATE"), std::vector<std::string>{"clock"});
    EXPECT_EQ(testsupport::namesOf(scan, "PLATFORM_KEPT"), std::vector<std::string>{"portMap"});
    ASSERT_EQ(scan.registered.size(), 2u);
    EXPECT_EQ(scan.registered[1].line, 4);
    ASSERT_EQ(scan.loose.size(), 2u);
    EXPECT_EQ(scan.loose[0].text, "int wakePipe[2] = {-1, -1}");
    EXPECT_EQ(scan.loose[0].line, 11);
    EXPECT_EQ(scan.loose[1].text, "TerminateHook terminateHook = nullptr");
    EXPECT_EQ(scan.loose[1].line, 14);
    // A form the scan is not told of registers nothing (the library's scan
    // does not take the platform's forms).
    const testsupport::StateScan other =
        testsupport::scanForState("PLATFORM_KEPT(A, a, \"why\");\n", {"PROGRAM_STATE"});
    EXPECT_TRUE(other.registered.empty());
}

// The platform's own sources: every .cpp and .h of platform/ but its tests.
std::vector<fs::path> platformSources() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(QVX_SOURCE_DIR) / "platform")) {
        const std::string stem = entry.path().stem().string();
        const std::string extension = entry.path().extension().string();
        const bool source = extension == ".cpp" || extension == ".h";
        if (source && !stem.ends_with("_test") && !stem.ends_with("_test_drive")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PlatformState, EveryPlatformRecordIsResetByBootOrSaysWhyItIsKept) {
    std::set<std::string> listed;
    for (const pc::PlatformStateEntry* entry = pc::firstPlatformStateEntry(); entry != nullptr; entry = entry->next()) {
        EXPECT_TRUE(listed.insert(entry->name()).second) << entry->name() << " is in the list twice";
    }
    const std::vector<fs::path> files = platformSources();
    ASSERT_FALSE(files.empty()) << "no sources under " << QVX_SOURCE_DIR;
    std::size_t records = 0;
    std::size_t kept = 0;
    for (const fs::path& file : files) {
        const std::string relative = fs::relative(file, QVX_SOURCE_DIR).string();
        const testsupport::StateScan scan = testsupport::scanForState(testsupport::readWholeFile(file.string()), FORMS);
        for (const testsupport::ScannedStatement& loose : scan.loose) {
            // The list's own head is the one variable that must outlive every boot.
            if (relative == "platform/platform_state.cpp" && loose.text.find("platformStateList") != std::string::npos) {
                continue;
            }
            ADD_FAILURE() << relative << ":" << loose.line << ": `" << loose.text
                          << "` is platform state that boot does not reset; define it with PLATFORM_STATE, or "
                             "with PLATFORM_KEPT and the reason a boot keeps it";
        }
        for (const testsupport::RegisteredRecord& record : scan.registered) {
            if (record.form == "PLATFORM_KEPT") {
                ++kept;
                continue;
            }
            ++records;
            EXPECT_EQ(listed.count(record.name), 1u)
                << relative << ":" << record.line << ": " << record.name
                << " is not in the list (is the module linked into these tests?)";
        }
    }
    // Every entry comes from a platform source, none from elsewhere.
    EXPECT_EQ(records, listed.size());
    EXPECT_GT(kept, 0u);   // the memory image at least: the scan sees the kept form
}

// What the last run changed and no install puts back: a boot gives the
// fresh value all the same. The clock a test selected before the boot, and
// the settings, stay.
TEST(PlatformState, BootLeavesNothingOfTheLastRunButTheSelectedClockAndSettings) {
    pc::overrideSetting("COM2_BASE", "0");
    pc::useVirtualClock(pc::DosDate{2026, 3, 4, 3}, pc::DosTime{5, 6, 7, 0});
    pc::boot();
    const std::int64_t selected = pc::localNanos();
    pc::clock.paceDebt = 5000000;   // real time owed to a host descriptor
    pc::clock.paceRealAt = 1;
    pc::clock.spinPassNanos = 10000000;   // a run's coarse busy-wait passes
    pc::clock.idleCalls = 9;
    pc::clock.spinPasses = 9;
    pc::extraVideoService = [](pc::Registers&) { return true; };
    pc::uarts[0].scr = 0x5A;
    pc::boot();
    EXPECT_EQ(pc::clock.kind, pc::ClockKind::VIRTUAL);
    EXPECT_EQ(pc::localNanos(), selected);
    EXPECT_EQ(pc::clock.paceDebt, 0);
    EXPECT_EQ(pc::clock.paceRealAt, 0);
    EXPECT_EQ(pc::clock.spinPassNanos, pc::Clock{}.spinPassNanos);
    EXPECT_EQ(pc::clock.idleCalls, 0u);
    EXPECT_EQ(pc::clock.spinPasses, 0u);
    EXPECT_EQ(pc::extraVideoService, nullptr);
    EXPECT_EQ(pc::uarts[0].scr, 0);
    EXPECT_EQ(pc::uarts[1].base, 0) << "the override was kept";
    EXPECT_NE(pc::uarts[0].base, 0);
    pc::clearSettingOverrides();
    pc::boot();
    pc::useHostClock();
}

}  // namespace
