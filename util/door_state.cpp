#include "util/door_state.h"

#include "util/program_state.h"

PROGRAM_STATE(DoorState, doorState);
