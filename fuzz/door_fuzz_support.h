// What the door fuzz targets share: a local door session on the virtual
// clock with its local screen, drive C: in a temporary folder, a caller with
// every field the macros show, and Enter keys waiting for each prompt.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "door/program_state.h"
#include "host/macros.h"
#include "host/qvx_config.h"
#include "host/users_sys.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tests/support/door_setup.h"
#include "util/text_edit.h"

namespace fuzzsupport {

struct ProgramEnded {
    int status;
};
[[noreturn]] inline void throwOnExit(int status) { throw ProgramEnded{status}; }

inline std::string& board() {
    static std::string folder;
    return folder;
}

inline void writeBoardFile(const std::string& name, const std::string& bytes) {
    std::ofstream(board() + "/" + name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void initialize() {
    char pattern[] = "/tmp/qvxfuzz-XXXXXX";
    board() = mkdtemp(pattern);
    pc::overrideSetting("DRIVE_C", board().c_str());
    pc::overrideSetting("CONSOLE", "none");
}

// Prompt macros a text may hold before the waiting Enter keys run out; a
// text with more is not run (a prompt with no key would wait for ever).
inline constexpr int MAX_PROMPTS = 12;

inline int promptMacros(const char* text) {
    int prompts = 0;
    for (std::size_t at = 0;;) {
        const MacroMatch m = scanMacro(text, at);
        if (m.id == MacroId::NONE) return prompts;
        if (m.id == MacroId::MORE || m.id == MacroId::WAIT) ++prompts;
        at = m.end;
    }
}

// Everything back to start, then a local session with the display on.
inline void startLocalSession() {
    resetProgramState();
    pc::useVirtualClock(pc::DosDate{2026, 1, 1, 4}, pc::DosTime{23, 59, 0, 0});
    pc::setTerminateHook(throwOnExit);
    testsupport::useVgaTextScreen(pc::FarPtr{0xB800, 0});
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
}

}  // namespace fuzzsupport
