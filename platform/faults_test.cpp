#include "platform/faults.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

class FaultsTest : public testing::Test {
protected:
    void TearDown() override {
        pc::overrideSetting("FAULTS", nullptr);
        pc::overrideSetting("FAULTS_LOG", nullptr);
        pc::clearFaults();
    }
};

// The sweeps of whole programs fail "the Nth DOS call": every kind counts
// towards an `any` fault, memory allocations do not.
TEST_F(FaultsTest, AnyCountsEveryDosCallButAllocations) {
    ASSERT_EQ(pc::parseFaults("any:2:1:err:5"), 0);
    EXPECT_EQ(pc::takeFault(pc::FaultKind::OPEN), nullptr);
    EXPECT_EQ(pc::takeFault(pc::FaultKind::ALLOC), nullptr);
    EXPECT_EQ(pc::takeFault(pc::FaultKind::READ), nullptr);
    const pc::Fault* third = pc::takeFault(pc::FaultKind::WRITE);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->error.code, 5);
    EXPECT_EQ(pc::takeFault(pc::FaultKind::CLOSE), nullptr);
    EXPECT_EQ(pc::faultsInjected(), 1u);
}

// The host calls under a DOS call fail only with an errno and are no DOS
// calls of their own: a sweep's `any` never lands on one.
TEST_F(FaultsTest, HostCallsFailWithAnErrnoAndAnyLeavesThemOut) {
    ASSERT_EQ(pc::parseFaults("any:0:1:err:5;hostopen:1:2:errno:116"), 0);
    EXPECT_EQ(pc::takeHostFault(pc::FaultKind::HOST_OPEN), 0);
    EXPECT_EQ(pc::takeHostFault(pc::FaultKind::HOST_LOCK), 0);
    EXPECT_EQ(pc::takeHostFault(pc::FaultKind::LOCK_PROBE), 0);
    EXPECT_EQ(pc::takeHostFault(pc::FaultKind::HOST_OPEN), 116);
    EXPECT_EQ(pc::takeHostFault(pc::FaultKind::HOST_OPEN), 116);
    EXPECT_EQ(pc::takeHostFault(pc::FaultKind::HOST_OPEN), 0);
    const pc::Fault* first = pc::takeFault(pc::FaultKind::OPEN);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->error.code, 5);
    for (const char* text : {"open:0:1:errno:5", "hostopen:0:1:err:5", "probe:0:1:kill", "hostlock:0:1:errno:0"}) {
        EXPECT_EQ(pc::parseFaults(text), -1) << text;
    }
}

TEST_F(FaultsTest, TextThatCannotBeReadInjectsNothing) {
    for (const char* text : {"any:0:1:kill:9", "any:0:1:nothing", "every:0:1:kill", "any:x:1:kill"}) {
        EXPECT_EQ(pc::parseFaults(text), -1) << text;
    }
    EXPECT_EQ(pc::takeFault(pc::FaultKind::OPEN), nullptr);
}

// The log names each injected fault by the call's own kind and its number,
// and the line is on the disk before a kill acts.
TEST_F(FaultsTest, TheLogRecordsEachInjectionEvenAKill) {
    testsupport::TempDir dir;
    const std::string log = dir.file("faults.log");
    pc::overrideSetting("FAULTS_LOG", log.c_str());
    pc::overrideSetting("FAULTS", "read:1:2:short:0");
    pc::faultsFromSetting();
    for (int call = 0; call < 4; ++call) pc::takeFault(pc::FaultKind::READ);
    EXPECT_EQ(testsupport::readWholeFile(log), "read 2\nread 3\n");

    pc::clearFaults();
    pc::overrideSetting("FAULTS", "any:1:1:kill");
    const pid_t child = fork();
    if (child == 0) {
        pc::faultsFromSetting();
        pc::takeFault(pc::FaultKind::OPEN);
        pc::takeFault(pc::FaultKind::SEEK);
        _exit(0);   // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(testsupport::readWholeFile(log), "read 2\nread 3\nseek 2\n");
}

}  // namespace
