// mkcnames: rebuilds the host's CNAMES file from its conference data.
// Usage: mkcnames PATH-OF-QUORVEX.DAT
//
// --help and --version are answered before anything else; an option it does
// not know, or a second path, is a mistake said in one usage line (status 2).
// Everything else, a missing argument included, is the rebuild's to answer.
#include <cstdio>
#include <cstring>

#include "files/file_primitives.h"
#include "platform/machine.h"
#include "rebuild/rebuild.h"
#include "util/std_streams.h"

#ifndef QVX_VERSION
#define QVX_VERSION "unknown"
#endif

namespace {

constexpr int EXIT_BAD_ARGUMENTS = 2;
constexpr char USAGE[] = "usage: mkcnames [--] PATH-OF-QUORVEX.DAT\n";
constexpr char HELP[] =
    "Rebuilds the board's conference names file, CNAMES, from its conference data file: one\n"
    "block of 33 lines per conference, from conference 0 to the highest one QUORVEX.DAT names.\n"
    "\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Files: QUORVEX.DAT is a host path. Line 31 holds the DOS path of CNAMES (C:\\QVX\\MAIN\\CNAMES);\n"
    "the records are read from that path plus .@@@, and line 108 holds the highest conference.\n"
    "The new CNAMES is written as CNAMES.$$$ beside the old one and replaces it only when every\n"
    "record was read and written; on any failure the old CNAMES stays as it was.\n"
    "\n"
    "Settings (environment):\n"
    "  DOS_DRIVE_A ... DOS_DRIVE_Z   the host folder of each drive letter; without DOS_DRIVE_C,\n"
    "                 C: is the host's /; set but empty, the drive does not exist\n"
    "See qvx-settings(7) for every setting.\n"
    "\n"
    "Exit status: 0 when CNAMES was rebuilt, 1 when it was not (the message says why),\n"
    "2 for a wrong argument.\n";

// The run's messages are the sysop's account of it: one that standard
// output did not take is said on standard error at the end, whichever way
// the run ends. (Lost before the rebuild starts, it fails the run; lost
// after the new CNAMES took the old one's place, the status stays 0, as the
// CNAMES it stands for is there.)
void sayIfOutputLost() {
    if (stdStreams.outputLost != 0) writeStderr("mkcnames: cannot write standard output\n");
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("mkcnames (qvxdoor) %s\n", QVX_VERSION);
            return 0;
        }
        // A path that starts with '-' comes after "--".
        if (std::strcmp(argv[1], "--") == 0) {
            first = 2;
        } else if (argv[1][0] == '-' && argv[1][1] != '\0') {
            std::fputs(USAGE, stderr);
            return EXIT_BAD_ARGUMENTS;
        }
        if (argc > first + 1) {
            std::fputs(USAGE, stderr);
            return EXIT_BAD_ARGUMENTS;
        }
    }
    pc::boot();
    readDosVersion();
    pc::registerExitAction(sayIfOutputLost);
    // The rebuild takes its path as the first argument, as given after "--".
    argv[first - 1] = argv[0];
    const int status = runRebuild(argc - (first - 1), argv + (first - 1));
    pc::terminate(status);
}
