// Fault injection: tests make DOS calls of a kind fail on purpose.
//
// A fault names a kind of call, how many calls of that kind pass first, how
// many then fail (or all of them, persistently) and how they fail: with an
// extended error, with a critical error raised through INT 24h, or with a
// short count (a write or read that moves fewer bytes and reports no error,
// as DOS does on a full disk). Whole-program tests set the same faults through
// the DOS_FAULTS setting (see faultsFromSetting).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos.h"

namespace pc {

enum class FaultKind : std::uint8_t {
    OPEN, CREATE, CLOSE, READ, WRITE, SEEK, DUPLICATE, COMMIT, FIND, DELETE, RENAME,
    ALLOC,   // memory arena allocations (near and far)
    ANY,     // every DOS call of the kinds above but ALLOC, counted together
    // Host calls under a DOS call, for the host's own failures that DOS never
    // sees (they take the HOST_ERRNO effect, and ANY does not count them):
    HOST_OPEN,   // the host open of a file under a DOS open or create
    HOST_LOCK,   // a host lock call of sharing or of a region lock (taking or releasing)
    LOCK_PROBE,  // the lock call of the start-up probe of a board folder (lock_probe.h)
    COUNT
};

enum class FaultEffect : std::uint8_t {
    EXTENDED_ERROR,   // the call fails with `error`
    CRITICAL_ERROR,   // INT 24h with `criticalCode`; Fail gives extended error 83
    SHORT_COUNT,      // read or write moves at most `shortCount` bytes, no error
    KILL,             // the process dies at once by SIGKILL, as on a power cut or kill -9
    HOST_ERRNO,       // the host call fails with errno `hostErrno` (the host kinds only)
};

struct Fault {
    FaultKind kind = FaultKind::WRITE;
    FaultEffect effect = FaultEffect::EXTENDED_ERROR;
    std::uint32_t skip = 0;         // calls of the kind that pass before the first failure
    std::uint32_t count = 1;        // calls that then fail
    bool persistent = false;        // fail every call from then on
    dos::ExtendedError error{dos::error::GENERAL_FAILURE, dos::errclass::HARDWARE,
                             dos::action::ABORT_CLEANUP, dos::locus::BLOCK_DEVICE};
    std::uint8_t criticalCode = 0x0C;   // INT 24h DI code (0 write protect ... 0Ch general failure)
    std::uint16_t shortCount = 0;
    int hostErrno = 0;
};

void injectFault(const Fault& fault);
void clearFaults();
// How many calls the injected faults have failed so far (a run that injected
// nothing has left this at 0).
std::uint64_t faultsInjected();

// The platform's calls ask this before doing the real work. Returns the fault
// that applies to this call, or null (the call proceeds). Counting is per kind.
const Fault* takeFault(FaultKind kind);
// For a host call: the errno an injected HOST_ERRNO fault of the kind gives
// this call, or 0 (the call proceeds).
int takeHostFault(FaultKind kind);

// Parse faults from text: entries separated by ';', each
//   KIND:SKIP:COUNT:EFFECT[:VALUE...]
// KIND is open, create, close, read, write, seek, dup, commit, find, delete,
// rename, alloc or any, or one of the host calls hostopen, hostlock and
// probe; COUNT a number or '*' (persistent); EFFECT one of
//   err:CODE:CLASS:ACTION:LOCUS   crit:CODE   short:BYTES   kill   errno:N
// (errno for the host calls only, and only errno for them), e.g.
// "write:2:*:short:0", "open:0:3:err:32:10:2:2", "any:40:1:kill" or
// "hostopen:0:2:errno:116" (the next two host opens meet ESTALE).
// Returns 0, or -1 for text it cannot read (nothing is injected then).
int parseFaults(std::string_view text);
// Reads the DOS_FAULTS setting; boot calls it. With DOS_FAULTS_LOG naming a
// host file, every injected fault appends a line "KIND CALL" to it before it
// acts (a kill included), so that a test running a whole program learns
// whether and where its fault struck.
void faultsFromSetting();

}  // namespace pc
