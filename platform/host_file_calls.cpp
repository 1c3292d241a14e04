#include "platform/host_file_calls.h"

#include <cerrno>

#include "platform/platform_state.h"

namespace pc {

PLATFORM_STATE(HostFileCalls, hostFileCalls);

int hostLockCall(int fd, int command, struct flock& lock, std::uint64_t& counter, FaultKind fault) {
    ++counter;
    if (const int injected = takeHostFault(fault); injected != 0) {
        errno = injected;
        return -1;
    }
    int result;
    do {
        result = ::fcntl(fd, command, &lock);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace pc
