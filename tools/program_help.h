// --help, --version and the answer to a wrong argument, the same for every
// program: help and version on standard output with status 0, a wrong
// argument as one usage line on standard error with status 2.
#pragma once

#include <cstdio>
#include <cstring>

#ifndef QVX_VERSION
#define QVX_VERSION "unknown"
#endif

inline constexpr int EXIT_BAD_ARGUMENTS = 2;

struct ProgramHelp {
    const char* name;    // "qvxlog"
    const char* usage;   // "usage: qvxlog [--indent] ...\n", one line
    const char* text;    // the rest of --help: what it does, settings, files
};

// Answers --help or --version when ARG is one of them: true with *status
// set, false for any other argument.
inline bool answerHelpOrVersion(const ProgramHelp& help, const char* arg, int* status) {
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        std::fputs(help.usage, stdout);
        std::fputs(help.text, stdout);
        *status = 0;
        return true;
    }
    if (std::strcmp(arg, "--version") == 0) {
        std::printf("%s (qvxdoor) %s\n", help.name, QVX_VERSION);
        *status = 0;
        return true;
    }
    return false;
}

inline int badArguments(const ProgramHelp& help) {
    std::fputs(help.usage, stderr);
    return EXIT_BAD_ARGUMENTS;
}
