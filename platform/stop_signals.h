// The host's ways of asking a program to stop (SIGTERM, SIGHUP, SIGINT and
// the like). A DOS program would have been switched off mid-instruction; a
// program here gets the request in its main flow instead, at the first
// interrupt window after it came (the next idle, or a run of windows), where
// it may write its files back, close them and end as it chooses.
#pragma once

namespace pc {

// What a program does about a stop: true when it has acted (the watch then
// ends, although the handlers stay until the program ends), false when it
// cannot yet (it is asked again at the following windows). It may end the
// program. Windows inside it do not ask again.
using StopAction = bool (*)(int signalNumber);

// Catch `signals` (up to 8) for `action`. A signal the process was started
// ignoring (nohup, a shell's background job) stays ignored. The handlers
// only note the signal. The previous handlers come back at the program's
// end (an exit action) or with unwatchStopSignals. A second watch replaces
// the first.
void watchStopSignals(const int* signals, int count, StopAction action);
void unwatchStopSignals();
// The signal noted and not yet acted on, or 0.
int pendingStopSignal();

}  // namespace pc
