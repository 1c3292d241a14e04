// The fault sweep of a whole program: run it again and again on fresh copies
// of its files, failing its Nth DOS call for N = 1, 2, 3 ... (DOS_FAULTS with
// DOS_FAULTS_LOG), until a run where the fault never struck. What a program
// is run on and what must hold after each run is its `SweepSubject`; the
// sweep itself knows nothing of any one program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

// One way of failing: the DOS_FAULTS entry without its skip, e.g. kind "any"
// and effect "err:5", once (transient) or from then on (persistent).
struct SweepFault {
    const char* name;
    const char* kind;     // a fault kind of platform/faults.h: any, read, write ...
    const char* effect;   // err:CODE, crit:CODE, short:BYTES or kill
    bool persistent;
};

// One line of a DOS_EXIT_REPORT file: what a program still held when it
// ended (platform/dos_exit_report.h).
struct ExitReport {
    int exitCode = -1;
    std::uint32_t handles = 0, nearBlocks = 0, nearBytes = 0, farBlocks = 0, farBytes = 0;
    bool holdsNothing() const { return handles == 0 && nearBlocks == 0 && nearBytes == 0 && farBlocks == 0 && farBytes == 0; }
};
// Every line of the report file, in order; a line it cannot read is left out.
std::vector<ExitReport> readExitReports(const std::string& path);
// The setting that makes a program report at its end into `path`.
inline std::string exitReportSetting(const std::string& path) { return "DOS_EXIT_REPORT=" + path; }
// EXPECTs that the report holds one program end, with status `status` and
// nothing left open or allocated.
void expectNothingHeldAtExit(const std::string& path, int status);

// A faulted run as the subject's check sees it.
struct SweepRun {
    std::uint32_t skip = 0;              // calls that passed before the fault
    std::string faults;                  // the DOS_FAULTS text
    std::vector<std::string> injected;   // "KIND CALL" lines of the faults log, in order
    ProgramResult result;
    bool injectedKind(const char* kind) const;   // a fault struck a call of this kind
};

struct SweepSubject {
    const char* name;
    // Lays out the program's files under `root` afresh (the folder may hold
    // what the previous run left).
    std::function<void(const std::string& root)> prepare;
    // Runs the program once on `root` with these extra settings.
    std::function<ProgramResult(const std::string& root, const std::vector<std::string>& env)> run;
    // Checks, with gtest's EXPECTs, what must hold after a faulted run.
    std::function<void(const std::string& root, const SweepRun& run)> check;
};

struct SweepFigures {
    std::uint32_t runs = 0;         // faulted runs, the last (that injected nothing) included
    std::uint32_t injections = 0;   // faults that struck, over every run
};

// Sweeps N from 0 until a run injects nothing, at most `maxRuns` runs (a
// sweep that reaches it fails: the program never stopped making DOS calls).
SweepFigures sweepFaults(const SweepSubject& subject, const SweepFault& fault, const std::string& root,
                         std::uint32_t maxRuns);

// Lines of the text, each without its line end.
std::vector<std::string> textLines(const std::string& text);

}  // namespace testsupport
