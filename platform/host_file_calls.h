// How many host calls of the kinds that cost a round trip to a file server
// the DOS files have made: on a board whose folder is on a network file
// system every open, lock and lock test is a message to the server and its
// answer, so these numbers are what a board operation costs on a LAN.
// Tests read them around one operation; boot sets them to zero.
#pragma once

#include <fcntl.h>

#include <cstdint>

#include "platform/faults.h"

namespace pc {

struct HostFileCalls {
    std::uint64_t opens = 0;       // host opens of a file (DOS opens and creates, delete and rename tests)
    std::uint64_t lockSets = 0;    // locks taken or released (sharing markers, the gate, region locks)
    std::uint64_t lockTests = 0;   // questions whether another open holds a lock (F_OFD_GETLK)
    std::uint64_t probes = 0;      // host calls of the start-up lock probe (lock_probe.h)
};

extern HostFileCalls hostFileCalls;

// One lock call on the host (fcntl with an F_OFD_ lock command): counted in
// `counter` (a field of hostFileCalls), failed with the errno of an injected
// fault of `fault` when one falls due, and made again when a signal
// interrupts it. The fcntl result, -1 with errno set on failure.
int hostLockCall(int fd, int command, struct flock& lock, std::uint64_t& counter, FaultKind fault);

}  // namespace pc
