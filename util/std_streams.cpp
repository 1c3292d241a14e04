#include "util/std_streams.h"

#include <cstring>

#include "platform/dos.h"
#include "util/program_state.h"

PROGRAM_STATE(StdStreams, stdStreams);

namespace {

// False when the stream took less than the whole text.
bool writeAll(int handle, const char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const std::uint16_t chunk = static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length);
        const std::int32_t written = dos::writeHandle(handle, text, chunk);
        if (written <= 0) return false;   // a stream that takes nothing: nothing more to do
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

void writeStdout(const char* text) {
    if (!writeAll(dos::STDOUT_HANDLE, text)) stdStreams.outputLost = 1;
}
void writeStderr(const char* text) { writeAll(dos::STDERR_HANDLE, text); }
