// A program's start-up as a library test, benchmark or fuzz target needs it
// again and again in one process.
#pragma once

// Boots the simulated PC, resets every module in the program-state list
// (util/program_state.h), installs the door's hooks into the lower layers
// (door/door_hooks.h) and reads the DOS version, as a door's start-up code
// would.
void resetProgramState();
