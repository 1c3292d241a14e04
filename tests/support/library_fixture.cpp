#include "tests/support/library_fixture.h"

#include "door/program_reset.h"
#include "files/file_primitives.h"
#include "platform/faults.h"
#include "util/program_state.h"

namespace testsupport {

void LibraryTest::SetUp() {
    pc::useVirtualClock(date_, time_);
    resetProgramState();
}

void LibraryTest::TearDown() {
    closeAllFiles();
    pc::clearFaults();
}

}  // namespace testsupport
