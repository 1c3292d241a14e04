// The platform's own state back to what a machine switched on gives it, at
// every pc::boot. Each record of the platform is defined in one of two ways:
//
//   PLATFORM_STATE(Type, name)            reset by every boot
//   PLATFORM_KEPT(Type, name, "why")      kept across boots, for the reason given
//
// PLATFORM_STATE defines the record and, beside it, an entry that links
// itself into the one platform-state list while the program starts; boot
// gives every listed record a fresh value (its default member initializers)
// before it installs the devices, which then fill in what they own. A record
// that exists in a program is therefore reset, whatever links it in.
//
// PLATFORM_KEPT is for what must outlive a boot on purpose: the memory image
// (boot clears the pages written since the last one), the settings, what the
// host lends for the whole process (the terminal, the console socket), a
// cache that checks itself at every use. Its reason is part of the
// definition, so that a reader finds it where the record is.
//
// What a listed record holds on the host (a line's descriptors, a printer's
// file, the bell) boot gives back through its module before the reset. The
// heaps and the DOS process are reset by their own calls at every boot
// (resetArena, resetProcess), which give their blocks and handles back and
// then assign the whole record afresh; their records are kept, and say so.
//
// platform/platform_state_test.cpp keeps the rule honest: it reads the
// platform's sources and fails on any namespace-scope or static variable that
// is not constant and not defined through one of the two forms, naming its
// file and line, and on any PLATFORM_STATE record the list does not hold.
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

namespace pc {

class PlatformStateEntry {
public:
    PlatformStateEntry(const char* name, void (*reset)());
    PlatformStateEntry(const PlatformStateEntry&) = delete;
    PlatformStateEntry& operator=(const PlatformStateEntry&) = delete;

    const char* name() const { return name_; }
    void reset() const { reset_(); }
    const PlatformStateEntry* next() const { return next_; }

private:
    const char* name_;
    void (*reset_)();
    const PlatformStateEntry* next_;
};

// The list, newest entry first; null when no platform module is linked in.
const PlatformStateEntry* firstPlatformStateEntry();

// Every listed record to a fresh value (pc::boot).
void resetPlatformState();

namespace detail {

template <typename T>
inline constexpr bool IS_VECTOR = false;
template <typename T, typename A>
inline constexpr bool IS_VECTOR<std::vector<T, A>> = true;

// A fresh value for a record, an array element by element: made in place
// where making it cannot fail, with no temporary to build and copy. A vector
// is cleared: the same value, and it keeps its memory for the next run.
template <typename T>
void assignFresh(T& record) {
    if constexpr (std::is_array_v<T>) {
        for (auto& element : record) assignFresh(element);
    } else if constexpr (IS_VECTOR<T>) {
        record.clear();
    } else if constexpr (std::is_nothrow_default_constructible_v<T>) {
        std::destroy_at(&record);
        std::construct_at(&record);
    } else {
        record = T{};   // a fresh value that may fail to be made leaves the old one whole
    }
}

}  // namespace detail

}  // namespace pc

// Defines the platform record `name` of type `Type` (an array type through
// an alias) and enters it in the platform-state list. Use at namespace scope,
// in the module's .cpp.
#define PLATFORM_STATE(Type, name) \
    Type name;                     \
    static const ::pc::PlatformStateEntry name##PlatformStateEntry { #name, [] { ::pc::detail::assignFresh(name); } }

// Defines the platform record `name` of type `Type` that every boot keeps,
// and says why (a string literal).
#define PLATFORM_KEPT(Type, name, why)                                               \
    static_assert(sizeof(why) > 1, "say why " #name " outlives a boot");            \
    Type name
