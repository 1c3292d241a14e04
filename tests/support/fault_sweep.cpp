#include "tests/support/fault_sweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace testsupport {

bool SweepRun::injectedKind(const char* kind) const {
    const std::string prefix = std::string(kind) + " ";
    for (const std::string& line : injected) {
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<ExitReport> readExitReports(const std::string& path) {
    std::vector<ExitReport> reports;
    for (const std::string& line : textLines(readWholeFile(path))) {
        ExitReport r;
        if (std::sscanf(line.c_str(), "exit=%d handles=%u near-blocks=%u near-bytes=%u far-blocks=%u far-bytes=%u",
                        &r.exitCode, &r.handles, &r.nearBlocks, &r.nearBytes, &r.farBlocks, &r.farBytes) == 6) {
            reports.push_back(r);
        }
    }
    return reports;
}

void expectNothingHeldAtExit(const std::string& path, int status) {
    const std::vector<ExitReport> reports = readExitReports(path);
    ASSERT_EQ(reports.size(), 1u) << "one program end expected in the exit report:\n" << readWholeFile(path);
    const ExitReport& r = reports.front();
    EXPECT_EQ(r.exitCode, status) << "the report's status is not the process's";
    EXPECT_TRUE(r.holdsNothing()) << "held at exit: " << r.handles << " handles, " << r.nearBlocks
                                  << " near blocks (" << r.nearBytes << " bytes), " << r.farBlocks
                                  << " far blocks (" << r.farBytes << " bytes)";
}

SweepFigures sweepFaults(const SweepSubject& subject, const SweepFault& fault, const std::string& root,
                         std::uint32_t maxRuns) {
    SweepFigures figures;
    // The log lies beside the program's files, never among them.
    const std::string log = root + "/faults.log";
    const std::string report = root + "/exit.report";
    const bool killing = std::string(fault.effect) == "kill";
    const std::string files = root + "/files";
    for (std::uint32_t skip = 0;; ++skip) {
        if (skip == maxRuns) {
            ADD_FAILURE() << subject.name << ", " << fault.name << ": still injecting after " << maxRuns << " runs";
            break;
        }
        std::error_code ignored;
        std::filesystem::remove(log, ignored);
        std::filesystem::remove(report, ignored);
        std::filesystem::create_directories(files, ignored);
        subject.prepare(files);
        SweepRun run;
        run.skip = skip;
        run.faults = std::string(fault.kind) + ":" + std::to_string(skip) + ":" + (fault.persistent ? "*" : "1") +
                     ":" + fault.effect;
        run.result = subject.run(files, {"DOS_FAULTS=" + run.faults, "DOS_FAULTS_LOG=" + log,
                                         exitReportSetting(report)});
        run.injected = textLines(readWholeFile(log));
        ++figures.runs;
        figures.injections += static_cast<std::uint32_t>(run.injected.size());
        if (run.injected.empty()) break;   // the program made fewer calls than this: the sweep is done
        SCOPED_TRACE(std::string(subject.name) + " with DOS_FAULTS=" + run.faults + ", first struck: " +
                     run.injected.front());
        subject.check(files, run);
        // Whatever the fault, the program gives back every handle and block
        // (a killed one never reaches its end, and reports nothing).
        if (!killing && !run.result.timedOut) expectNothingHeldAtExit(report, run.result.status);
        if (::testing::Test::HasFailure()) break;   // one run's failures are enough to read
    }
    std::printf("[ sweep    ] %s, %s: %u runs, %u faults injected\n", subject.name, fault.name, figures.runs,
                figures.injections);
    return figures;
}

}  // namespace testsupport
