// mkcnames: rebuilds the host's CNAMES file from its conference data.
// Usage: mkcnames PATH-OF-QUORVEX.DAT
#include "files/file_primitives.h"
#include "files/std_streams.h"
#include "platform/machine.h"
#include "rebuild/rebuild.h"

namespace {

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
    pc::boot();
    readDosVersion();
    pc::registerExitAction(sayIfOutputLost);
    const int status = runRebuild(argc, argv);
    pc::terminate(status);
}
