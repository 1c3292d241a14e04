#include "platform/stop_signals.h"

#include <signal.h>

#include <csignal>

#include "platform/machine.h"
#include "platform/platform_state.h"

namespace pc {

namespace {

constexpr int MAX_STOP_SIGNALS = 8;

struct StopSignals {
    int signals[MAX_STOP_SIGNALS] = {};
    struct sigaction previous[MAX_STOP_SIGNALS] = {};
    bool replaced[MAX_STOP_SIGNALS] = {};
    int count = 0;
    StopAction action = nullptr;
    bool watching = false;       // the poll is registered
    // Set by the handler, read in the main flow at a window.
    volatile std::sig_atomic_t noted = 0;
};
PLATFORM_KEPT(StopSignals, stopSignals, "the host's handlers it replaced: given back by unwatchStopSignals, whatever boots came between");

void noteStop(int signalNumber) { stopSignals.noted = signalNumber; }

// After an idle (where a signal ends the wait at once) or a run of windows:
// the first window that looks at the host after the signal came.
void actOnStop() {
    const int signalNumber = stopSignals.noted;
    if (signalNumber == 0 || stopSignals.action == nullptr) return;
    // Taken off while the action runs: its own windows must not start it again.
    removeDevicePoll(actOnStop);
    stopSignals.watching = false;
    if (stopSignals.action(signalNumber)) {
        stopSignals.noted = 0;
        return;
    }
    addDevicePoll(actOnStop, windowwork::HOST_IO);
    stopSignals.watching = true;
}

void restoreHandlers() {
    for (int i = 0; i < stopSignals.count; ++i) {
        if (stopSignals.replaced[i]) sigaction(stopSignals.signals[i], &stopSignals.previous[i], nullptr);
        stopSignals.replaced[i] = false;
    }
    stopSignals.count = 0;
}

void unwatchAtExit() { unwatchStopSignals(); }

}  // namespace

void watchStopSignals(const int* signals, int count, StopAction action) {
    unwatchStopSignals();
    stopSignals.noted = 0;
    stopSignals.action = action;
    for (int i = 0; i < count && i < MAX_STOP_SIGNALS; ++i) {
        stopSignals.signals[i] = signals[i];
        stopSignals.replaced[i] = false;
        struct sigaction previous {};
        sigaction(signals[i], nullptr, &previous);
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = noteStop;
        sigemptyset(&handler.sa_mask);
        // Host calls go on where they were; an idle's wait ends (ppoll is
        // never restarted), and so the window comes at once.
        handler.sa_flags = SA_RESTART;
        sigaction(signals[i], &handler, &stopSignals.previous[i]);
        stopSignals.replaced[i] = true;
    }
    stopSignals.count = count < MAX_STOP_SIGNALS ? count : MAX_STOP_SIGNALS;
    addDevicePoll(actOnStop, windowwork::HOST_IO);
    stopSignals.watching = true;
    registerExitAction(unwatchAtExit);
}

void unwatchStopSignals() {
    if (stopSignals.watching) removeDevicePoll(actOnStop);
    stopSignals.watching = false;
    stopSignals.action = nullptr;
    restoreHandlers();
}

int pendingStopSignal() { return stopSignals.noted; }

}  // namespace pc
