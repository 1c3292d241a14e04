#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/machine.h"

namespace {

int acted = 0;
int actedOn = 0;
bool readyToAct = false;

bool action(int signalNumber) {
    ++acted;
    actedOn = signalNumber;
    // A window inside the action does not start it again.
    pc::raiseWindowWork(pc::windowwork::HOST_IO);
    pc::interruptWindow();
    return readyToAct;
}

// The windows that look at the host: after an idle, or a run of windows.
void windowAfterIdle() {
    pc::raiseWindowWork(pc::windowwork::HOST_IO);
    pc::interruptWindow();
}

class StopSignalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::boot();
        acted = actedOn = 0;
        readyToAct = false;
    }
    void TearDown() override {
        pc::unwatchStopSignals();
        signal(SIGUSR1, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        pc::boot();
    }
};

}  // namespace

// The handler only notes the signal; the action runs at the next window that
// looks at the host, in the main flow, and again at later ones until it says
// it has acted.
TEST_F(StopSignalsTest, TheActionRunsAtTheNextWindowUntilItHasActed) {
    const int signals[] = {SIGUSR1, SIGUSR2};
    pc::watchStopSignals(signals, 2, action);
    windowAfterIdle();
    EXPECT_EQ(acted, 0);
    ASSERT_EQ(raise(SIGUSR2), 0);   // would end the process without the watch
    EXPECT_EQ(pc::pendingStopSignal(), SIGUSR2);
    EXPECT_EQ(acted, 0);
    windowAfterIdle();
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(actedOn, SIGUSR2);
    windowAfterIdle();
    EXPECT_EQ(acted, 2) << "not acted yet: asked again";
    readyToAct = true;
    windowAfterIdle();
    windowAfterIdle();
    EXPECT_EQ(acted, 3);
    EXPECT_EQ(pc::pendingStopSignal(), 0);
}

// A signal the process ignores (nohup) stays ignored; the handlers go back
// to what they were at the program's end.
TEST_F(StopSignalsTest, IgnoredSignalsStayIgnoredAndHandlersComeBackAtTheEnd) {
    signal(SIGUSR1, SIG_IGN);
    const int signals[] = {SIGUSR1, SIGUSR2};
    pc::watchStopSignals(signals, 2, action);
    ASSERT_EQ(raise(SIGUSR1), 0);
    windowAfterIdle();
    EXPECT_EQ(acted, 0);
    pc::runExitActions();
    struct sigaction now {};
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}
