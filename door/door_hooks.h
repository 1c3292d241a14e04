// The door's calls that the lower layers of the library make through hooks:
// the ways out and the caller log (util/exit_hooks.h), the file-error report
// (files/file_retry.h), the configured port and a stalled send
// (comm/comm_session.h), the session poll and the more prompt at a line's
// end (terminal/output.h), the caller's bell (screen/screen_writer.h) and the
// display switch's write-back (terminal/saved_screens.h).
#pragma once

// Installs every hook. Door start-up and resetProgramState call it; the
// rebuild's start calls it too, so that mkcnames reports as a door does.
void installDoorHooks();
