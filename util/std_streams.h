// The program's standard output and standard error streams (DOS handles 1
// and 2). Console messages of the utility and the file-error report's line
// for a program without a door display go here.
#pragma once

#include <cstdint>

struct StdStreams {
    // Some text for standard output was not written (a full disk or a
    // device that takes nothing, where DOS reports no error, or a failed
    // write): the program's report to the sysop is incomplete.
    std::uint8_t outputLost = 0;
};
extern StdStreams stdStreams;

void writeStdout(const char* text);
void writeStderr(const char* text);
