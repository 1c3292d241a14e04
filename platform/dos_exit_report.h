// What a program still holds when it ends: DOS handles beyond the five every
// process starts with, and live blocks of the near and far heaps. A program
// is to give everything back before it ends; a DOS of the day would have
// reclaimed it silently, so a leak on an error path would never show. Tests
// set DOS_EXIT_REPORT to a host file and read one line per program end.
#pragma once

#include <cstdint>

namespace pc {

struct ExitHoldings {
    std::uint32_t handles = 0;      // open DOS handles 5-19
    std::uint32_t nearBlocks = 0;   // live near heap blocks
    std::uint32_t nearBytes = 0;    // near heap bytes taken, block overhead included
    std::uint32_t farBlocks = 0;
    std::uint32_t farBytes = 0;
};

ExitHoldings exitHoldings();

// With DOS_EXIT_REPORT naming a host file, appends the line
//   exit=CODE handles=N near-blocks=N near-bytes=N far-blocks=N far-bytes=N
// to it. terminate calls it after the exit actions have run, so that what
// they release does not count. Written with plain host calls: the report is
// no DOS call, changes nothing the program prints and cannot be faulted.
void writeExitReport(int exitCode);

}  // namespace pc
