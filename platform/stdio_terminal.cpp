/*
 * Switches a terminal to raw mode and gives its earlier settings back when the caller asks, at
 * process exit or on a caught signal. takeStdioTerminal saves the settings, then installs the
 * signal handlers and the exit hook; every way back runs through restoreSettings, which acts once
 * per take because it clears the shared raw flag.
 */
#include "platform/stdio_terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform_state.h"

namespace pc {

namespace {

constexpr int RESTORE_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV};
constexpr int RESTORE_SIGNAL_COUNT = sizeof RESTORE_SIGNALS / sizeof RESTORE_SIGNALS[0];

struct StdioTerminal {
    int fd = -1;
    termios saved{};
    // Nonzero while fd and saved hold settings still to be given back; signal handlers read and
    // clear it, hence the type.
    volatile sig_atomic_t raw = 0;
    bool handlers[RESTORE_SIGNAL_COUNT] = {};
    struct sigaction previous[RESTORE_SIGNAL_COUNT] = {};
    bool atexitRegistered = false;
};
PLATFORM_KEPT(StdioTerminal, stdioTerminal, "the terminal's own settings and the handlers it chained: given back at the program's end, whatever boots came between");

// Only calls a signal handler may make.
void restoreSettings() {
    if (stdioTerminal.raw == 0) return;
    stdioTerminal.raw = 0;
    // A hung-up terminal refuses; there is nothing left to restore then.
    tcsetattr(stdioTerminal.fd, TCSANOW, &stdioTerminal.saved);
}

void restoreOnSignal(int signalNumber) {
    restoreSettings();
    for (int i = 0; i < RESTORE_SIGNAL_COUNT; ++i) {
        if (RESTORE_SIGNALS[i] == signalNumber && stdioTerminal.handlers[i]) {
            // The earlier action must be back before the raise below, or the signal would land in
            // this handler again without end.
            sigaction(signalNumber, &stdioTerminal.previous[i], nullptr);
            stdioTerminal.handlers[i] = false;
        }
    }
    // Delivered again once this handler returns, to whatever was there before.
    raise(signalNumber);
}

void installHandlers() {
    for (int i = 0; i < RESTORE_SIGNAL_COUNT; ++i) {
        // Saving again would record restoreOnSignal as its own predecessor.
        if (stdioTerminal.handlers[i]) continue;
        struct sigaction previous {};
        sigaction(RESTORE_SIGNALS[i], nullptr, &previous);
        // sa_handler only has meaning when SA_SIGINFO is clear, so the flag is tested first.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;   // nohup and the like
        struct sigaction action {};
        action.sa_handler = restoreOnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(RESTORE_SIGNALS[i], &action, &stdioTerminal.previous[i]);
        stdioTerminal.handlers[i] = true;
    }
}

void removeHandlers() {
    for (int i = 0; i < RESTORE_SIGNAL_COUNT; ++i) {
        if (!stdioTerminal.handlers[i]) continue;
        sigaction(RESTORE_SIGNALS[i], &stdioTerminal.previous[i], nullptr);
        stdioTerminal.handlers[i] = false;
    }
}

void restoreAtProcessExit() { restoreSettings(); }

}  // namespace

bool takeStdioTerminal(int fd) {
    // A second take would save the raw settings over the original ones.
    if (stdioTerminal.raw != 0) return true;
    termios settings{};
    if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return false;
    stdioTerminal.saved = settings;
    cfmakeraw(&settings);
    // With VMIN 1 and VTIME 0 a blocking read waits for one byte, without a timeout.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    // TCSANOW: what the caller typed before the door started stays to be read.
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    stdioTerminal.fd = fd;
    stdioTerminal.raw = 1;
    installHandlers();
    // An atexit entry cannot be withdrawn, so later takes reuse the first.
    if (!stdioTerminal.atexitRegistered) {
        std::atexit(restoreAtProcessExit);
        stdioTerminal.atexitRegistered = true;
    }
    return true;
}

void restoreStdioTerminal() {
    restoreSettings();
    removeHandlers();
}

}  // namespace pc
