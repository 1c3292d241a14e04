// A program's end as tests, benchmarks and fuzz targets take it: the
// terminate hook throws, so that the run comes back to the caller with the
// exit code instead of ending the process.
#pragma once

namespace testsupport {

struct ProgramEnded {
    int code;
};

// For pc::setTerminateHook.
[[noreturn]] inline void throwOnExit(int code) { throw ProgramEnded{code}; }

}  // namespace testsupport
