// Fuzzes the local screen writer with any bytes a caller or a text file can
// bring, on random windows, cursors and attributes.
//
// Input: byte 0 the window rows (1 to 59), byte 1 and 2 the cursor column
// and row before writing (any value, also outside the window), byte 3 the
// attribute, byte 4 bit 0 a CGA (retrace waits and BIOS scrolls), bit 1 a
// redirect into a memory copy. The rest is split at its NULs into texts for
// writeScreen, as the output layer hands them over. After every text the
// cursor must be inside the window, and no byte of memory outside the
// window's rows may have changed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/video_bios.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"

namespace {

constexpr std::uint16_t SCREEN_SEGMENT = 0xB800;
constexpr pc::FarPtr COPY{0x5000, 0};
// What is compared: from 4000h bytes below the screen to 4000h above it,
// and the same around the redirect copy.
constexpr std::uint32_t GUARD = 0x4000;

struct Region {
    std::uint32_t start;
    std::uint32_t end;   // one past the last byte the writer may touch
};

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "screen_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

// One boot for the whole run, of a PC with nothing the writer does not use:
// no serial ports to poll at every read of the CGA status port, the virtual
// clock for the ticks those reads look at, no terminal to draw on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* name : {"DOS_COM1_BASE", "DOS_COM2_BASE", "DOS_COM3_BASE", "DOS_COM4_BASE"}) setenv(name, "0", 1);
    setenv("DOS_CLOCK", "virtual:2026-01-01T04:00", 1);
    setenv("DOS_CONSOLE", "none", 1);
    pc::boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t rows = static_cast<std::uint8_t>(1 + data[0] % MAX_WINDOW_ROWS);
    const bool cga = (data[4] & 1) != 0;
    const bool redirect = (data[4] & 2) != 0;

    // Only the two records the writer reads: a boot per input would cost
    // more than the write.
    doorState = DoorState{};
    screenWriter = ScreenWriter{};
    videoInfo = VideoInfo{};
    videoInfo.screen = pc::FarPtr{SCREEN_SEGMENT, 0};
    videoInfo.notMda = 1;
    videoInfo.isEgaVga = cga ? 0 : 1;
    videoInfo.snowCheck = cga ? 1 : 0;
    videoInfo.rows = 25;
    // The BIOS scrolls of a CGA need rows to scroll: tall windows come with
    // a tall text mode.
    pc::poke8(pc::bda::at(pc::bda::LAST_ROW), rows > 25 ? static_cast<std::uint8_t>(rows - 1) : 24);
    setWindowRows(rows);
    if (redirect) beginRedirect(COPY);
    setCursor(data[1], data[2]);
    setAttribute(data[3]);

    // The writer's window: rows 0 to bottomRow of where output goes now
    // (a redirect copy holds 25 rows).
    const std::uint8_t effectiveRows = redirect && rows > 25 ? 25 : rows;
    const std::uint32_t base = videoInfo.screen.linear();
    const Region window{base, base + effectiveRows * 160u};
    static std::vector<std::uint8_t> before;
    before.assign(pc::memory.bytes.begin() + (window.start - GUARD), pc::memory.bytes.begin() + (window.end + GUARD));

    std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
    text.push_back('\0');
    for (std::size_t start = 0; start < text.size();) {
        writeScreen(text.c_str() + start);
        check(getRow() <= screenWriter.bottomRow && getRow() < effectiveRows, "cursor row outside the window");
        check(getColumn() < 80, "cursor column outside the screen");
        start = text.find('\0', start) + 1;
    }

    // The guard below the window and the guard above it, each in one compare.
    const std::uint8_t* image = pc::memory.bytes.data();
    check(std::memcmp(image + window.start - GUARD, before.data(), GUARD) == 0 &&
              std::memcmp(image + window.end, before.data() + (window.end - window.start) + GUARD, GUARD) == 0,
          "memory outside the window changed");
    if (redirect) endRedirect(COPY);
    return 0;
}
