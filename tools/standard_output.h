// The end of a tool's output on standard output. A tool whose output could
// not be written (a full disk, a device that takes nothing, a pipe gone)
// says so and fails, rather than ending as though the output had been
// delivered.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tools {

// Says on standard error that the tool's output was not written, with the
// cause when it is known; returns false for the caller to pass on.
inline bool reportUnwrittenOutput(const char* tool, int cause) {
    if (cause != 0) {
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", tool, std::strerror(cause));
    } else {
        std::fprintf(stderr, "%s: cannot write standard output\n", tool);
    }
    return false;
}

// Flushes standard output: false (and said) when any of it was not written.
inline bool standardOutputWritten(const char* tool) {
    if (std::fflush(stdout) != 0) return reportUnwrittenOutput(tool, errno);
    if (std::ferror(stdout) != 0) return reportUnwrittenOutput(tool, 0);
    return true;
}

// Writes the bytes and flushes: false (and said) when they did not all go.
inline bool writeStandardOutput(const char* tool, const char* bytes, std::size_t size) {
    if (size > 0 && std::fwrite(bytes, 1, size, stdout) != size) return reportUnwrittenOutput(tool, errno);
    return standardOutputWritten(tool);
}

}  // namespace tools
