#include "platform/platform_state.h"

namespace pc {

namespace {

// Constant-initialised, so it is null before any entry's constructor runs,
// whatever order the program's start-up runs them in.
constinit const PlatformStateEntry* platformStateList = nullptr;

}  // namespace

PlatformStateEntry::PlatformStateEntry(const char* name, void (*reset)())
    : name_(name), reset_(reset), next_(platformStateList) {
    platformStateList = this;
}

const PlatformStateEntry* firstPlatformStateEntry() { return platformStateList; }

void resetPlatformState() {
    for (const PlatformStateEntry* entry = platformStateList; entry != nullptr; entry = entry->next()) entry->reset();
}

}  // namespace pc
