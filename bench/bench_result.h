// The one line each benchmark prints per figure for bench/run-all, which
// reads these lines and documents their format at its top:
//
//   RESULT name figure unit floor ratio target met|missed
//
// `floor` is the floor or peer measured in the same run and `ratio` is
// figure / floor; the target is then a bound on the ratio. A figure with no
// floor has "-" for both and its target bounds the figure itself.
#pragma once

#include <cstdio>

enum class Bound { AT_LEAST, AT_MOST };

// Prints the line; true when the target is met. A figure not measured (0 or
// less) misses its target.
inline bool printResult(const char* name, double figure, const char* unit, double floor, double target, Bound bound) {
    const bool hasFloor = floor > 0;
    const double compared = hasFloor ? figure / floor : figure;
    const bool met = figure > 0 && (bound == Bound::AT_LEAST ? compared >= target : compared <= target);
    std::printf("RESULT %s %.4g %s ", name, figure, unit);
    if (hasFloor) {
        std::printf("%.4g %.3g ", floor, compared);
    } else {
        std::printf("- - ");
    }
    std::printf("%s%g %s\n", bound == Bound::AT_LEAST ? ">=" : "<=", target, met ? "met" : "missed");
    std::fflush(stdout);
    return met;
}
