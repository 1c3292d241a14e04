// What the door fuzz targets share: a local door session on the virtual
// clock with its local screen, drive C: in memory, a caller with every field
// the macros show, and Enter keys waiting for each prompt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/tick_timer.h"
#include "door/program_reset.h"
#include "host/macros.h"
#include "host/qvx_config.h"
#include "host/users_sys.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/memory_drive.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tests/support/door_setup.h"
#include "tests/support/program_end.h"
#include "util/program_state.h"
#include "util/text_edit.h"

namespace fuzzsupport {

using testsupport::ProgramEnded;
using testsupport::throwOnExit;

// The memory drive's root, as its files are named outside DOS.
inline const std::string& board() {
    static const std::string root = pc::memoryDriveRoot(2);
    return root;
}

inline void writeBoardFile(const std::string& name, const std::string& bytes) {
    pc::putMemoryFile(board() + "/" + name, bytes);
}

inline void initialize() {
    pc::overrideSetting("DRIVE_C", pc::MEMORY_DRIVE_SETTING.data());
    pc::overrideSetting("CONSOLE", "none");
}

// Prompt macros (more, wait and pause: each waits for a key) a text may hold
// before the waiting Enter keys run out; a text with more is not run (a prompt
// with no key would wait for ever).
inline constexpr int MAX_PROMPTS = 12;

inline int promptMacros(const char* text) {
    int prompts = 0;
    for (std::size_t at = 0;;) {
        const MacroMatch m = scanMacro(text, at);
        if (m.id == MacroId::NONE) return prompts;
        if (m.id == MacroId::MORE || m.id == MacroId::WAIT || m.id == MacroId::PAUSE) ++prompts;
        at = m.end;
    }
}

// A busy wait costs its passes in real CPU, each a countdown, while the
// virtual clock only adds the pass's time: the carrier check's 1.5 s of
// spinning (15 delays of 10 units, when DTR drops at a hang-up) would be
// 150,000 passes an input at the usual 1,000 passes a unit. One pass worth
// a whole unit (10 ms) keeps every wait's virtual length and costs 150.
inline constexpr std::int64_t DELAY_UNIT_NANOS = 10'000'000;
inline void useCoarseSpinPasses() {
    videoInfo.delayUnit = 1;
    pc::clock.spinPassNanos = DELAY_UNIT_NANOS;
}

// Everything back to start, then a local session with the display on.
inline void startLocalSession() {
    resetProgramState();
    pc::useVirtualClock(pc::DosDate{2026, 1, 1, 4}, pc::DosTime{23, 59, 0, 0});
    pc::setTerminateHook(throwOnExit);
    testsupport::useVgaTextScreen(pc::FarPtr{0xB800, 0});
    useCoarseSpinPasses();
    doorState.commMode = CommMode::Local;
    doorState.displayOn = 1;
    doorState.graphicsMode = 1;
    doorState.ansiControl = 1;
    doorState.allowAbort = 1;
    doorState.linesPerPage = 23;
    setPaging(PAGING_UNLESS_NONSTOP);
    testsupport::useSampleCaller();
    copyBounded(usersSys.record.city, "Springfield", sizeof usersSys.record.city);
    usersSys.record.expirationDate = 40000;
    for (int i = 0; i < MAX_PROMPTS + 2; ++i) pc::pushKey(0x1C, 0x0D);
    // Prompts the keys do not cover (a long text pages more often than the
    // macros ask) end with the keyboard time-out, as an unattended door's do:
    // a minute of the virtual clock, which costs next to nothing.
    qvxConfig.keyboardTimeoutMinutes = 1;
    doorState.inactivityTicks = TICKS_PER_MINUTE;
    doorState.inactivityArmed = 1;
    startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
}

}  // namespace fuzzsupport
