#include "platform/dos_exit_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/arena.h"
#include "platform/dos_internal.h"
#include "platform/settings.h"

namespace pc {

namespace {
// Standard input, output, error, auxiliary and printer: DOS opens them for
// every process and closes them itself.
constexpr int STANDARD_HANDLES = 5;
}  // namespace

ExitHoldings exitHoldings() {
    ExitHoldings held;
    for (int h = STANDARD_HANDLES; h < dos::MAX_HANDLES; ++h) {
        if (dos::detail::dosState.handles[static_cast<std::size_t>(h)].open) ++held.handles;
    }
    const auto nearHeap = static_cast<std::size_t>(Heap::NEAR);
    const auto farHeap = static_cast<std::size_t>(Heap::FAR);
    held.nearBlocks = arena.blocks[nearHeap];
    held.nearBytes = arena.used[nearHeap];
    held.farBlocks = arena.blocks[farHeap];
    held.farBytes = arena.used[farHeap];
    return held;
}

void writeExitReport(int exitCode) {
    const char* path = setting("EXIT_REPORT");
    if (path == nullptr || path[0] == '\0') return;
    const ExitHoldings held = exitHoldings();
    char line[160];
    const int length = std::snprintf(line, sizeof line,
                                     "exit=%d handles=%u near-blocks=%u near-bytes=%u far-blocks=%u far-bytes=%u\n",
                                     exitCode, held.handles, held.nearBlocks, held.nearBytes, held.farBlocks,
                                     held.farBytes);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // A line that cannot be written shows as missing to the test that reads
    // the report; there is no one else to tell.
    if (length > 0) {
        [[maybe_unused]] const ssize_t put = ::write(fd, line, static_cast<std::size_t>(length));
    }
    ::close(fd);
}

}  // namespace pc
