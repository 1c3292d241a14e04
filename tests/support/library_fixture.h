// The fixture of library tests: the program as it starts, on the virtual
// clock, with a temporary folder for the test's files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/program_reset.h"
#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace testsupport {

class LibraryTest : public ::testing::Test {
protected:
    // The virtual clock starts at the date and time given (a Monday morning
    // unless a test needs another day).
    explicit LibraryTest(pc::DosDate date = pc::DosDate{2026, 3, 2, 1}, pc::DosTime time = pc::DosTime{9, 0, 0, 0})
        : date_(date), time_(time) {}

    // The clock set, then every module of the library reset (resetProgramState).
    void SetUp() override;
    // Every file the test left open closed, and no fault left armed for the next test.
    void TearDown() override;

    std::string path(const char* name) const { return dir.file(name); }

    TempDir dir;

private:
    pc::DosDate date_;
    pc::DosTime time_;
};

}  // namespace testsupport
