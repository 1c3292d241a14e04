// mkcnames: rebuilds the host's CNAMES file from its conference data.
// Usage: mkcnames PATH-OF-QUORVEX.DAT
#include "files/file_primitives.h"
#include "platform/machine.h"
#include "rebuild/rebuild.h"

int main(int argc, char** argv) {
    pc::boot();
    readDosVersion();
    const int status = runRebuild(argc, argv);
    pc::terminate(status);
}
