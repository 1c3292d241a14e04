// The QUORVEX.SYS exchange file: the caller's session handed over by the host.
#pragma once

#include <cstdint>

struct QvxSys {
    std::int32_t userRecordNumber = 0;   // the caller's record in the user file; 1 is the sysop
};
extern QvxSys qvxSys;
