// A door test on a copy of the sample board: drive C: holds examples/host,
// the program runs in the node folder C:\QVX\MAIN (the host's current folder,
// as a door started by the host's batch file), and the caller of QUORVEX.SYS
// is on COM1 through the loopback modem, carrier up.
#pragma once

#include <string>

#include "tests/support/door_fixture.h"

namespace testsupport {

class SampleBoardTest : public DoorFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh program on a fresh copy of the board, for one case of a table.
    void restart() {
        TearDown();
        SetUp();
    }
    // Host path of a file in the node folder, and its bytes.
    std::string nodeFile(const std::string& name) const { return dir.path() + "/qvx/main/" + name; }
    std::string sample(const std::string& name) const;
    // Replaces line `line` (1-based) of QUORVEX.DAT.
    void setConfigLine(int line, const std::string& text);
    // Runs `body`; the exit code of the program end it reached, or -1 when it returned.
    template <typename Body>
    int exitCodeOf(Body body) {
        try {
            body();
        } catch (const ProgramEnded& ended) {
            return ended.code;
        }
        return -1;
    }

private:
    std::string savedCwd_;
};

}  // namespace testsupport
