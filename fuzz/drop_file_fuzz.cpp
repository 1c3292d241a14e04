// Fuzzes DOOR32.SYS and DOOR.SYS: the first byte's low two bits pick the
// file's name (DOOR32.SYS, DOOR.SYS, or a name that leaves the format to the
// line count), bit 2 gives COM1 a line as DOS_COM1 would; the rest is the
// file. A caller is taken or the file refused with a message, never half of
// either; every text stays inside its field; and at the end the drive holds
// the drop file alone, byte for byte: nothing is written for the package.
#include <cstring>

#include "comm/comm_session.h"
#include "door/program_reset.h"
#include "fuzz/host_fuzz_support.h"
#include "host/drop_file.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/users_sys.h"
#include "platform/dos.h"
#include "platform/line_transports.h"
#include "platform/memory_drive.h"
#include "platform/uart.h"
#include "util/door_state.h"
#include "util/program_state.h"

namespace {

constexpr const char* NAMES[] = {"DOOR32.SYS", "DOOR.SYS", "DROP.TXT", "DOOR32.SYS"};

bool terminated(const char* text, std::size_t size) { return std::memchr(text, '\0', size) != nullptr; }

bool portSpeed(std::int32_t bps) {
    for (const std::int32_t known : {300, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
        if (bps == known) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hostfuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* name = NAMES[data[0] & 3];
    // The drive holds this input's file alone.
    for (const char* other : NAMES) pc::drivefs::unlink(hostfuzz::folder() + "/" + other);
    hostfuzz::writeFile(name, input);
    hostfuzz::startProgram();
    // The refusal's line goes to DOS's standard error; the fuzzer's own
    // reports stay on the host's.
    dos::closeHandle(dos::STDERR_HANDLE);
    std::strcpy(qvxConfig.hostDirPrefix, "C:\\");
    pc::LoopbackLine modem;
    if ((data[0] & 4) != 0) pc::attachLine(1, &modem);
    const std::string path = hostfuzz::pathOf(name);
    try {
        const int taken = readDropFileFrom(path.c_str());
        hostfuzz::require(qvxSys.fromDropFile == 1);
        hostfuzz::require(terminated(dropFile.message, sizeof dropFile.message));
        hostfuzz::require((taken == 0) == (dropFile.message[0] == '\0'));
        hostfuzz::require((taken == 0) == (dropFile.kind != DropFileKind::NONE));
        hostfuzz::require((taken == 0) == (doorState.commMode != CommMode::None));
        hostfuzz::require(terminated(dropFile.userName, sizeof dropFile.userName));
        hostfuzz::require(terminated(dropFile.alias, sizeof dropFile.alias));
        hostfuzz::require(terminated(dropFile.city, sizeof dropFile.city));
        hostfuzz::require(terminated(doorUser.userName, sizeof doorUser.userName));
        hostfuzz::require(terminated(doorUser.firstName, sizeof doorUser.firstName));
        hostfuzz::require(terminated(usersSys.record.city, sizeof usersSys.record.city));
        hostfuzz::require(terminated(qvxSys.logonTimeText, sizeof qvxSys.logonTimeText));
        if (taken == 0) {
            hostfuzz::require(dropFile.userName[0] != '\0');
            hostfuzz::require(dropFile.securityLevel >= 0 && dropFile.minutesLeft >= 0 && dropFile.node >= 0);
            hostfuzz::require(dropFile.pageLength >= -1 && dropFile.pageLength <= 255);
            hostfuzz::require(dropFile.userRecord >= 0 && dropFile.bps >= 0);
            if (doorState.commMode == CommMode::Remote) {
                // Only a line DOS_COM1 gave: the fuzzer's process has no socket to inherit.
                hostfuzz::require((data[0] & 4) != 0);
                hostfuzz::require(qvxConfig.comPortNumber == 1);
                hostfuzz::require(portSpeed(commLine.openBps));
                hostfuzz::require(commLine.connectBps > 0 && commLine.connectBps <= 115200);
                hostfuzz::require(commLine.dataBits == 7 || commLine.dataBits == 8);
            }
        }
        hostfuzz::require(readDropFileUsersSys(0) == 0);   // there is no USERS.SYS
        hostfuzz::require(writeQvxSys() == 0);
    } catch (const hostfuzz::ProgramEnded&) {
        hostfuzz::require(false);   // a drop file never ends the door
    }
    pc::attachLine(1, nullptr);
    pc::runExitActions();
    hostfuzz::require(hostfuzz::readFile(name) == input);
    hostfuzz::requireOnlyFile(name);
    return 0;
}
