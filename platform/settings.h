// Settings of the simulated PC: environment variables with the prefix DOS_
// (DOS_DRIVE_C, DOS_COM1, DOS_VIDEO, ...). Tests may override a setting in
// process without touching the environment. Every setting and its default is
// listed in the README.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

inline constexpr const char* SETTING_PREFIX = "DOS_";

// The value of setting NAME (DOS_NAME), or null when it is not set.
const char* setting(const char* name);
// What a caller that reads one setting on every DOS call (the drive map)
// keeps of it: the override, looked up again only after the overrides have
// changed. A setting the environment gives is read from it each time: the
// environment has no count of its changes.
struct KeptSetting {
    std::uint64_t changes = UINT64_MAX;   // the overrides' change count it was looked up at
    const char* override = nullptr;
};
// setting(name), with the override kept in `kept` (one KeptSetting per name).
const char* setting(const char* name, KeptSetting& kept);
// The 26 settings NAME followed by a letter (DRIVE_A ... DRIVE_Z), as setting
// gives each: values[i] for letter 'A' + i. One pass over the environment
// instead of 26, for what looks at every drive on every call.
void letterSettings(const char* name, std::array<const char*, 26>& values);
// A whole number setting, or `fallback` when unset or not a number.
long settingNumber(const char* name, long fallback);
// In-process override (tests); a null value removes the override.
void overrideSetting(const char* name, const char* value);
void clearSettingOverrides();

}  // namespace pc
