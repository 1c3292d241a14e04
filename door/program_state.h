// Every module of the library back to its values at program start. A DOS
// program gets this from being loaded afresh; tests, benchmarks and fuzz
// targets that run library code many times in one process call it instead.
#pragma once

// Boots the simulated PC, resets every module and reads the DOS version, as
// a program's start-up code would.
void resetProgramState();
