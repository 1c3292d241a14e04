#include "host/qvx_sys.h"

#include "door/program_state.h"

PROGRAM_STATE(QvxSys, qvxSys);
