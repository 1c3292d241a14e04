#include "platform/host_file_calls.h"

#include "platform/platform_state.h"

namespace pc {

PLATFORM_STATE(HostFileCalls, hostFileCalls);

}  // namespace pc
