// qvxweb's keys: a key the sysop pressed in the page (the browser's name of
// it and the modifiers held) as the BIOS key the local keyboard gives for it.
// Only keys a PC keyboard has come out; anything else is 0 and goes nowhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/cp437.h"
#include "platform/host_console.h"
#include "platform/key_codes.h"

namespace webkeys {

constexpr std::uint16_t word(std::uint8_t scan, std::uint8_t character) {
    return static_cast<std::uint16_t>((scan << 8) | character);
}

// The one character of a name such as "a" or "é", or 0 when the name is not
// exactly one.
inline std::uint32_t singleCharacter(std::string_view name) {
    if (name.empty()) return 0;
    std::uint32_t cp = 0;
    const auto* text = reinterpret_cast<const std::uint8_t*>(name.data());
    const std::size_t used = pc::decodeUtf8(text, name.size(), cp);
    return used == name.size() && cp != pc::REPLACEMENT_CHARACTER ? cp : 0;
}

inline std::uint16_t biosKeyOf(std::string_view name, bool shift, bool ctrl, bool alt) {
    // F1-F12: Alt before Ctrl before Shift, as the BIOS ranks them.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
        int n = name[1] - '0';
        if (name.size() == 3) {
            if (n != 1 || name[2] < '0' || name[2] > '2') return 0;
            n = 10 + (name[2] - '0');
        }
        if (n > 12) return 0;
        if (n <= 10) {
            const std::uint8_t first = alt ? ::scan::ALT_F1 : ctrl ? ::scan::CTRL_F1 : shift ? ::scan::SHIFT_F1 : ::scan::F1;
            return word(static_cast<std::uint8_t>(first + n - 1), 0);
        }
        const std::uint8_t first = alt ? ::scan::ALT_F11 : ctrl ? ::scan::CTRL_F11 : shift ? ::scan::SHIFT_F11 : ::scan::F11;
        return word(static_cast<std::uint8_t>(first + n - 11), 0);
    }
    struct Named {
        std::string_view name;
        std::uint16_t plain, withCtrl;
    };
    static constexpr Named NAMED[] = {
        {"ArrowUp", word(::scan::UP, 0), word(0x8D, 0)},         {"ArrowDown", word(::scan::DOWN, 0), word(0x91, 0)},
        {"ArrowLeft", word(::scan::LEFT, 0), word(0x73, 0)},     {"ArrowRight", word(::scan::RIGHT, 0), word(0x74, 0)},
        {"Home", word(::scan::HOME, 0), word(0x77, 0)},          {"End", word(::scan::END, 0), word(0x75, 0)},
        {"PageUp", word(::scan::PAGE_UP, 0), word(0x84, 0)},     {"PageDown", word(::scan::PAGE_DOWN, 0), word(0x76, 0)},
        {"Insert", word(::scan::INSERT, 0), word(0x92, 0)},      {"Delete", word(::scan::DELETE, 0), word(0x93, 0)},
        {"Enter", word(::scan::ENTER, 0x0D), word(::scan::ENTER, 0x0A)},
        {"Escape", word(::scan::ESCAPE, 0x1B), word(::scan::ESCAPE, 0x1B)},
        {"Backspace", word(::scan::BACKSPACE, 0x08), word(::scan::BACKSPACE, 0x7F)},
        {"Tab", word(::scan::TAB, 0x09), word(0x94, 0)},
    };
    for (const Named& k : NAMED) {
        if (k.name != name) continue;
        if (name == "Tab" && shift && !ctrl) return word(::scan::TAB, 0);
        return ctrl ? k.withCtrl : k.plain;
    }
    const std::uint32_t ch = singleCharacter(name);
    if (ch == 0) return 0;
    if (alt) return pc::altKey(ch);
    if (ctrl) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return pc::characterKey(ch & 0x1F);
        switch (ch) {
        case '[': return word(0x1A, 0x1B);
        case '\\': return pc::characterKey(0x1C);
        case ']': return pc::characterKey(0x1D);
        case '6': return pc::characterKey(0x1E);
        case '-': return pc::characterKey(0x1F);
        case '2': return pc::characterKey(0x00);
        default: return 0;
        }
    }
    if (ch < 0x20 || ch == 0x7F) return 0;   // control characters only by name or with Ctrl
    return pc::characterKey(ch);
}

}  // namespace webkeys
