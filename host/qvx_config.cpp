#include "host/qvx_config.h"

#include "door/program_state.h"

PROGRAM_STATE(QvxConfig, qvxConfig);
