#include "door/program_state.h"

#include "comm/key_readers.h"
#include "comm/session_clock.h"
#include "comm/session_monitor.h"
#include "comm/tick_timer.h"
#include "door/door_exit.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/macros.h"
#include "host/qvx_text.h"
#include "host/text_file.h"
#include "host/users_sys.h"
#include "platform/machine.h"
#include "rebuild/rebuild.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "terminal/token_reader.h"
#include "util/date_time.h"
#include "util/memory_pool.h"

void resetProgramState() {
    pc::boot();
    resetFilePrimitivesState();
    resetFileRetryState();
    resetOutputState();
    resetQvxConfigState();
    resetQvxSysState();
    resetQvxTextState();
    resetMacroState();
    resetTextFileState();
    resetUsersSysState();
    resetCallerLogState();
    resetDoorExitState();
    resetTickTimerState();
    resetSessionClockState();
    resetSessionMonitorState();
    resetKeyReadersState();
    resetTokenReaderState();
    resetConsoleState();
    resetScreenWriterState();
    resetDateTimeState();
    resetMemoryPoolState();
    resetRebuildState();
    readDosVersion();
}
