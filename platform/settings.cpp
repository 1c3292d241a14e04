#include "platform/settings.h"

#include "platform/platform_state.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include <unistd.h>

namespace pc {

namespace {

// Overrides hold their own copies of the text, so the pointer setting()
// returns stays valid until that override is changed or cleared.
struct SettingsState {
    std::map<std::string, std::string, std::less<>> overrides;
    std::uint64_t changes = 0;   // of the overrides: every set, removal and clear
};
PLATFORM_KEPT(SettingsState, settingsState, "overrides are set before a boot, which reads them");

// Settings are named in upper case in the environment (DOS_FAR_HEAP); callers
// may spell the name in any case. Names are ASCII: only a-z change, whatever
// the locale.
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

std::string upperName(const char* name) {
    std::string upper(name);
    for (char& c : upper) c = asciiUpper(c);
    return upper;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
}

}  // namespace

namespace {

// A setting's variable name (DOS_ and the name in upper case), built without
// the heap for the usual short names: every DOS call asks for the drive map,
// and every boot for a few dozen settings.
inline constexpr std::size_t PREFIX_LENGTH = std::char_traits<char>::length(SETTING_PREFIX);

class VariableName {
public:
    explicit VariableName(const char* name) {
        const std::size_t length = std::strlen(name);
        nameLength_ = length;
        if (PREFIX_LENGTH + length >= sizeof shortName_) {
            long_ = SETTING_PREFIX + upperName(name);
            text_ = long_.c_str();
            return;
        }
        std::memcpy(shortName_, SETTING_PREFIX, PREFIX_LENGTH);
        char* const out = shortName_ + PREFIX_LENGTH;
        std::memcpy(out, name, length + 1);
        for (std::size_t i = 0; i < length; ++i) out[i] = asciiUpper(out[i]);
        text_ = shortName_;
    }
    VariableName(const VariableName&) = delete;   // text_ may point into the object
    VariableName& operator=(const VariableName&) = delete;

    const char* variable() const { return text_; }
    std::string_view key() const { return std::string_view(text_ + PREFIX_LENGTH, nameLength_); }

private:
    char shortName_[64];
    std::string long_;
    const char* text_ = nullptr;
    std::size_t nameLength_ = 0;
};

const char* overrideOf(const VariableName& name) {
    const auto it = settingsState.overrides.find(name.key());
    return it == settingsState.overrides.end() ? nullptr : it->second.c_str();
}

}  // namespace

const char* setting(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    const VariableName variable(name);
    if (const char* value = overrideOf(variable)) return value;
    return std::getenv(variable.variable());
}

const char* setting(const char* name, KeptSetting& kept) {
    if (name == nullptr || *name == '\0') return nullptr;
    // An override's text stays where it is until the override changes, and
    // every change counts.
    if (kept.changes == settingsState.changes && kept.override != nullptr) return kept.override;
    const VariableName variable(name);
    if (kept.changes != settingsState.changes) {
        kept.override = overrideOf(variable);
        kept.changes = settingsState.changes;
        if (kept.override != nullptr) return kept.override;
    }
    return std::getenv(variable.variable());
}

void letterSettings(const char* name, std::array<const char*, 26>& values) {
    values.fill(nullptr);
    if (name == nullptr) return;
    const std::string upper = upperName(name);
    const std::string variable = SETTING_PREFIX + upper;
    // The environment's first entry of a name is the one getenv finds.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* text = *entry;
        // Most of the environment is told apart by its first letter; only
        // the rest is compared whole (every DOS path without a drive letter
        // asks for the drive map this way).
        if (text[0] != variable[0] || std::strncmp(text, variable.c_str(), variable.size()) != 0) continue;
        const char letter = text[variable.size()];
        if (letter < 'A' || letter > 'Z' || text[variable.size() + 1] != '=') continue;
        const char*& value = values[static_cast<std::size_t>(letter - 'A')];
        if (value == nullptr) value = text + variable.size() + 2;
    }
    if (settingsState.overrides.empty()) return;
    std::string key = upper + 'A';
    for (std::size_t i = 0; i < values.size(); ++i) {
        key.back() = static_cast<char>('A' + i);
        if (auto it = settingsState.overrides.find(key); it != settingsState.overrides.end()) {
            values[i] = it->second.c_str();
        }
    }
}

// Decimal, or hexadecimal with a 0x prefix ("0xC000"), with an optional sign
// and surrounding blanks. A leading 0 is not octal: "010" is ten, as a sysop
// writing a size would mean it. Anything else, or a value outside a long,
// gives the fallback.
long settingNumber(const char* name, long fallback) {
    const char* text = setting(name);
    if (text == nullptr) return fallback;
    const char* p = text;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Checked before each step, so that a long run of digits cannot wrap the
    // accumulator round to a small value that would then pass.
    constexpr unsigned long long LIMIT = static_cast<unsigned long long>(LONG_MAX) + 1;
    unsigned long long value = 0;
    int digits = 0;
    for (; digitValue(*p, base) >= 0; ++p, ++digits) {
        const unsigned digit = static_cast<unsigned>(digitValue(*p, base));
        if (value > (LIMIT - digit) / static_cast<unsigned>(base)) return fallback;
        value = value * static_cast<unsigned>(base) + digit;
    }
    while (isBlank(*p)) ++p;
    if (digits == 0 || *p != '\0') return fallback;
    if (!negative && value > static_cast<unsigned long long>(LONG_MAX)) return fallback;
    if (negative) return value == static_cast<unsigned long long>(LONG_MAX) + 1 ? LONG_MIN : -static_cast<long>(value);
    return static_cast<long>(value);
}

void overrideSetting(const char* name, const char* value) {
    if (name == nullptr || *name == '\0') return;
    const std::string key = upperName(name);
    if (value == nullptr) {
        settingsState.overrides.erase(key);
    } else {
        settingsState.overrides[key] = value;
    }
    ++settingsState.changes;
}

void clearSettingOverrides() {
    settingsState.overrides.clear();
    ++settingsState.changes;
}

}  // namespace pc
