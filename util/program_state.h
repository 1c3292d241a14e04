// Every module of the library back to its values at program start. A DOS
// program gets this from being loaded afresh; tests, benchmarks and fuzz
// targets that run library code many times in one process call
// resetProgramState instead.
//
// How the list stays complete: a library module defines each of its state
// records with PROGRAM_STATE(Type, name) instead of a plain `Type name;`. The
// macro defines the record and, beside it, an entry that links itself into
// the one program-state list while the program starts. A record that exists
// in a program is therefore in the list, whatever links it in; there is no
// second place to forget it. A record's values at program start are its
// default member initializers, so every reset is the assignment of a fresh
// value and the order of the list does not matter.
//
// util/program_state_test.cpp keeps the rule honest: it reads the library's
// sources and fails on any namespace-scope or static variable that is not
// constant and not defined through PROGRAM_STATE, and on any such record the
// list does not hold. A loose `std::uint8_t flag = 0;` beside a record is
// caught the same way.
//
// Not in the list: the platform's own state, which pc::boot resets through
// a list of its own (platform/platform_state.h), and a program's own state
// (the rebuild's, a tool's), which that program resets itself after this
// (the rebuild's tests call resetRebuildState).
#pragma once

class ProgramStateEntry {
public:
    ProgramStateEntry(const char* name, void (*reset)());
    ProgramStateEntry(const ProgramStateEntry&) = delete;
    ProgramStateEntry& operator=(const ProgramStateEntry&) = delete;

    const char* name() const { return name_; }
    void reset() const { reset_(); }
    const ProgramStateEntry* next() const { return next_; }

private:
    const char* name_;
    void (*reset_)();
    const ProgramStateEntry* next_;
};

// The list, newest entry first; null when no module is linked in.
const ProgramStateEntry* firstProgramStateEntry();

// Defines a module's state record `name` of type `Type` and enters it in the
// program-state list. Use at namespace scope, in the module's .cpp.
#define PROGRAM_STATE(Type, name) \
    Type name;                    \
    static const ProgramStateEntry name##ProgramStateEntry { #name, [] { name = Type{}; } }

// resetProgramState (door/program_reset.h) runs the list, at the top of the
// library, where a program's start-up code sits.
