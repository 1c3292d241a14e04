#include "util/program_state.h"

namespace {

// Constant-initialised, so it is null before any entry's constructor runs,
// whatever order the program's start-up runs them in.
constinit const ProgramStateEntry* programStateList = nullptr;

}  // namespace

ProgramStateEntry::ProgramStateEntry(const char* name, void (*reset)())
    : name_(name), reset_(reset), next_(programStateList) {
    programStateList = this;
}

const ProgramStateEntry* firstProgramStateEntry() { return programStateList; }
