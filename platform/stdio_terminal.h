// The caller's line on a terminal: DOS_COMn=stdio where the board hands the
// door a pseudo-terminal in cooked mode. The line must be raw while the door
// runs (no echo of its own, Enter as CR, Ctrl-C a key, every byte as it is
// sent), and the terminal must get its own settings back at every way out:
// the line's close, the program's exit actions, the C library's exit, and
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGSEGV (restore, then the signal's
// previous action).
#pragma once

namespace pc {

// Raw mode on `fd` when it is a terminal (nothing otherwise); its settings
// are kept for restoreStdioTerminal. False when `fd` is no terminal.
bool takeStdioTerminal(int fd);
// The kept settings back, and the signals as they were; does nothing when
// none are kept.
void restoreStdioTerminal();

}  // namespace pc
