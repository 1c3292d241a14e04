// Fuzzes the sysop's keyboard: any keys (scan code and character pairs) into
// the BIOS buffer of a local session, through pollSession and getKey, with
// the chat, the status pages, the sysop letters and the display switch they
// reach. Nothing may be read or written outside a buffer, and every chat ends
// once the keys run out (the sysop's ESC and Enter follow them).
//
// Input: pairs of bytes, scan code then character.
#include <string>

#include "comm/tick_timer.h"
#include "fuzz/door_fuzz_support.h"
#include "host/qvx_sys.h"
#include "session/key_readers.h"
#include "session/session_monitor.h"
#include "session/status_lines.h"
#include "terminal/saved_screens.h"

namespace {

const std::uint8_t* keys = nullptr;
std::size_t keyCount = 0;
std::size_t nextKey = 0;

std::size_t endingKeys = 0;

// Called on every idle pass of the key readers: the next key goes into the
// BIOS buffer, and once they are all typed, ESC and Enter by turns, so that
// a chat ends and a more prompt met on the way is answered.
void typeNextKey() {
    if (pc::keysWaiting() != 0) return;
    if (nextKey < keyCount) {
        pc::pushKey(keys[2 * nextKey], keys[2 * nextKey + 1]);
        ++nextKey;
    } else if (endingKeys++ % 2 == 0) {
        pc::pushKey(0x01, 0x1B);
    } else {
        pc::pushKey(0x1C, 0x0D);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 512) return 0;
    fuzzsupport::startLocalSession();
    // The Enter keys waiting for local prompts would answer for the caller.
    while (pc::keysWaiting() != 0) (void)biosKey(0);
    keys = data;
    keyCount = size / 2;
    nextKey = 0;
    endingKeys = 0;
    resetScreenStack();
    statusLines.statusRow1 = 23;
    statusLines.statusRow2 = 24;
    resetStatusLine();
    qvxSys.sysopFlag = ' ';
    startTimer(TIMER_SESSION, 60 * TICKS_PER_MINUTE);
    tickTimer.commPollHook = typeNextKey;
    bool ended = false;
    try {
        // Each pass types at most one key; chats take theirs through the hook.
        for (std::size_t pass = 0; pass < 4 * keyCount + 4 && nextKey < keyCount; ++pass) {
            typeNextKey();
            if (pass % 2 == 0) {
                pollSession();
            } else {
                (void)getKey();
            }
        }
    } catch (const fuzzsupport::ProgramEnded&) {
        // F2 and F8 throw the caller off, also in the middle of a chat.
        ended = true;
    }
    tickTimer.commPollHook = nullptr;
    if (!ended && (screenStack.depth != 0 || doorState.inChat != 0)) __builtin_trap();
    if (getColumn() >= 80 || getRow() >= 25) __builtin_trap();
    return 0;
}
