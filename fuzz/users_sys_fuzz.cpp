// Fuzzes USERS.SYS: the first byte's bits 4-6 are the section flags, its low
// bit makes the caller record 1; the rest is the file. A load that succeeds is
// written straight back: the file must then differ from what it was in the
// updated flag (byte 39) only. A refused load must leave it untouched. The
// arena is kept small so that large counts meet the allocation refusals.
#include <cstring>

#include "door/program_reset.h"
#include "fuzz/host_fuzz_support.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/users_sys.h"
#include "platform/arena.h"
#include "util/memory_pool.h"
#include "util/program_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hostfuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    hostfuzz::writeFile("USERS.SYS", input);
    hostfuzz::startProgram();
    initMemoryPool();
    pc::setHeapLimit(pc::Heap::FAR, 128 * 1024);
    std::strcpy(qvxConfig.hostDirPrefix, "C:\\");
    std::strcpy(qvxConfig.sysopName, "JOHN SMITH");
    qvxSys.userRecordNumber = (data[0] & 1) != 0 ? 1 : 2;
    int loaded = -1;
    try {
        loaded = readUsersSys(static_cast<std::uint16_t>(data[0] & 0x70));
        if (loaded == 0) {
            hostfuzz::require(std::memchr(doorUser.firstName, '\0', sizeof doorUser.firstName) != nullptr);
            hostfuzz::require(std::memchr(doorUser.userName, '\0', sizeof doorUser.userName) != nullptr);
            updateUsersSys();
        }
    } catch (const hostfuzz::ProgramEnded&) {
        hostfuzz::require(false);
    }
    poolFreeAll();
    poolFarFreeAll();
    pc::runExitActions();
    pc::resetArena();
    std::string expected = input;
    if (loaded == 0) expected[39] = 1;
    hostfuzz::require(hostfuzz::readFile("USERS.SYS") == expected);
    hostfuzz::requireOnlyFile("USERS.SYS");
    return 0;
}
