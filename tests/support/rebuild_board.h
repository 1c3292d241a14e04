// A board for whole-program runs of mkcnames that fault or kill it: a
// QUORVEX.DAT, a conference data file of a few hundred conferences (several
// reads of the data file, several writes of CNAMES) and an old CNAMES.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

inline const std::string REBUILD_CREATED = "Creating new CNAMES file...Created!";

class RebuildBoard {
public:
    static constexpr int CONFERENCES = 400;
    static inline const std::string OLD_CNAMES = "the previous CNAMES\r\n";

    explicit RebuildBoard(std::string root) : root_(std::move(root)) {}
    // Lays the board out under `root` afresh, with what a previous run left removed.
    static void lay(const std::string& root);
    // mkcnames on the board under `root` (drive C:), on the virtual clock.
    static ProgramResult run(const std::string& root, const std::vector<std::string>& env);
    // What a finished rebuild of the board writes (made once, by a run without faults).
    static const std::string& expectedCnames();

    std::string cnames() const;
    bool temporaryLeft() const;
    std::string file(const std::string& name) const { return root_ + "/qvx/main/" + name; }

private:
    std::string root_;
};

// How often `what` occurs in `text`.
std::size_t countOf(const std::string& text, const std::string& what);

}  // namespace testsupport
