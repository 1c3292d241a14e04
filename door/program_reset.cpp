#include "door/program_reset.h"

#include "door/door_hooks.h"
#include "files/file_primitives.h"
#include "platform/machine.h"
#include "util/program_state.h"

void resetProgramState() {
    pc::boot();
    for (const ProgramStateEntry* entry = firstProgramStateEntry(); entry != nullptr; entry = entry->next()) {
        entry->reset();
    }
    installDoorHooks();
    readDosVersion();
}
