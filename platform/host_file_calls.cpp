#include "platform/host_file_calls.h"

namespace pc {

HostFileCalls hostFileCalls;

}  // namespace pc
