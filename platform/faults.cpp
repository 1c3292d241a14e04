#include "platform/faults.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/platform_state.h"
#include "platform/settings.h"

namespace pc {

namespace {

struct InjectedFault {
    Fault fault;
    std::uint64_t calls = 0;   // calls of the kind seen since the fault was injected
};

// A deque, so that the pointer takeFault hands out stays valid while more
// faults are injected.
struct FaultState {
    std::deque<InjectedFault> faults;
    std::uint64_t injected = 0;
    std::string logPath;   // DOS_FAULTS_LOG: a line per injected fault, empty for none
};
PLATFORM_STATE(FaultState, faultState);

struct KindName {
    const char* name;
    FaultKind kind;
};
constexpr KindName KIND_NAMES[] = {
    {"open", FaultKind::OPEN},     {"create", FaultKind::CREATE}, {"close", FaultKind::CLOSE},
    {"read", FaultKind::READ},     {"write", FaultKind::WRITE},   {"seek", FaultKind::SEEK},
    {"dup", FaultKind::DUPLICATE}, {"commit", FaultKind::COMMIT}, {"find", FaultKind::FIND},
    {"delete", FaultKind::DELETE}, {"rename", FaultKind::RENAME}, {"alloc", FaultKind::ALLOC},
    {"any", FaultKind::ANY},       {"hostopen", FaultKind::HOST_OPEN}, {"hostlock", FaultKind::HOST_LOCK},
    {"probe", FaultKind::LOCK_PROBE},
};

bool isDosCall(FaultKind kind) {
    return kind != FaultKind::ALLOC && kind != FaultKind::HOST_OPEN && kind != FaultKind::HOST_LOCK &&
           kind != FaultKind::LOCK_PROBE;
}

const char* kindName(FaultKind kind) {
    for (const KindName& k : KIND_NAMES) {
        if (k.kind == kind) return k.name;
    }
    return "?";
}

// Written with plain host calls: the log must not count as a DOS call, and a
// kill that follows must find the line on the disk already.
void logInjection(FaultKind kind, std::uint64_t call) {
    if (faultState.logPath.empty()) return;
    const int fd = ::open(faultState.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%s %llu\n", kindName(kind), static_cast<unsigned long long>(call));
    // A line that cannot be written shows as missing to the test that reads
    // the log; there is no one else to tell.
    if (length > 0) {
        [[maybe_unused]] const ssize_t put = ::write(fd, line, static_cast<std::size_t>(length));
    }
    ::close(fd);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A decimal or 0x-hexadecimal number no greater than `max`.
bool parseNumber(std::string_view s, std::uint64_t max, std::uint64_t& value) {
    s = trim(s);
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    value = 0;
    for (char c : s) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = value * base + digit;
        if (value > max) return false;
    }
    return true;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(separator, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// One KIND:SKIP:COUNT:EFFECT[:VALUE...] entry.
bool parseEntryFields(std::string_view text, Fault& fault) {
    const std::vector<std::string_view> f = split(text, ':');
    if (f.size() < 4) return false;
    const std::string kind = lower(trim(f[0]));
    bool known = false;
    for (const KindName& k : KIND_NAMES) {
        if (kind == k.name) {
            fault.kind = k.kind;
            known = true;
        }
    }
    if (!known) return false;
    std::uint64_t n = 0;
    if (!parseNumber(f[1], UINT32_MAX, n)) return false;
    fault.skip = static_cast<std::uint32_t>(n);
    if (trim(f[2]) == "*") {
        fault.persistent = true;
    } else {
        if (!parseNumber(f[2], UINT32_MAX, n)) return false;
        fault.count = static_cast<std::uint32_t>(n);
    }
    const std::string effect = lower(trim(f[3]));
    if (effect == "err") {
        // err:CODE takes class, action and locus from DOS's own table;
        // err:CODE:CLASS:ACTION:LOCUS gives them all.
        if (f.size() != 5 && f.size() != 8) return false;
        if (!parseNumber(f[4], 0xFFFF, n)) return false;
        fault.effect = FaultEffect::EXTENDED_ERROR;
        fault.error = dos::detail::errorForCode(static_cast<std::uint16_t>(n));
        if (f.size() == 8) {
            std::uint64_t c = 0, a = 0, l = 0;
            if (!parseNumber(f[5], 0xFF, c) || !parseNumber(f[6], 0xFF, a) || !parseNumber(f[7], 0xFF, l)) return false;
            fault.error.errorClass = static_cast<std::uint8_t>(c);
            fault.error.action = static_cast<std::uint8_t>(a);
            fault.error.locus = static_cast<std::uint8_t>(l);
        }
        return true;
    }
    if (effect == "crit") {
        if (f.size() != 5 || !parseNumber(f[4], 0xFF, n)) return false;
        fault.effect = FaultEffect::CRITICAL_ERROR;
        fault.criticalCode = static_cast<std::uint8_t>(n);
        return true;
    }
    if (effect == "kill") {
        if (f.size() != 4) return false;
        fault.effect = FaultEffect::KILL;
        return true;
    }
    if (effect == "short") {
        if (f.size() != 5 || !parseNumber(f[4], 0xFFFF, n)) return false;
        fault.effect = FaultEffect::SHORT_COUNT;
        fault.shortCount = static_cast<std::uint16_t>(n);
        return true;
    }
    if (effect == "errno") {
        if (f.size() != 5 || !parseNumber(f[4], 4095, n) || n == 0) return false;
        fault.effect = FaultEffect::HOST_ERRNO;
        fault.hostErrno = static_cast<int>(n);
        return true;
    }
    return false;
}

// A host call fails only with an errno, and a DOS call never with one.
bool parseEntry(std::string_view text, Fault& fault) {
    if (!parseEntryFields(text, fault)) return false;
    return isDosCall(fault.kind) == (fault.effect != FaultEffect::HOST_ERRNO) || fault.kind == FaultKind::ALLOC;
}

}  // namespace

void injectFault(const Fault& fault) { faultState.faults.push_back(InjectedFault{fault, 0}); }

void clearFaults() { faultState = FaultState{}; }

std::uint64_t faultsInjected() { return faultState.injected; }

const Fault* takeFault(FaultKind kind) {
    const Fault* hit = nullptr;
    std::uint64_t hitCall = 0;
    // Every fault of the kind counts the call, so that two faults of one kind
    // keep their own skip and count; the first that applies is the answer.
    for (InjectedFault& f : faultState.faults) {
        const bool counts = f.fault.kind == kind || (f.fault.kind == FaultKind::ANY && isDosCall(kind));
        if (!counts) continue;
        ++f.calls;
        const bool due = f.calls > f.fault.skip &&
                         (f.fault.persistent || f.calls <= static_cast<std::uint64_t>(f.fault.skip) + f.fault.count);
        if (due && hit == nullptr) {
            hit = &f.fault;
            hitCall = f.calls;
        }
    }
    if (hit == nullptr) return nullptr;
    ++faultState.injected;
    logInjection(kind, hitCall);
    if (hit->effect == FaultEffect::KILL) ::raise(SIGKILL);
    return hit;
}

int takeHostFault(FaultKind kind) {
    const Fault* fault = takeFault(kind);
    return fault != nullptr && fault->effect == FaultEffect::HOST_ERRNO ? fault->hostErrno : 0;
}

int parseFaults(std::string_view text) {
    std::vector<Fault> parsed;
    for (std::string_view entry : split(text, ';')) {
        entry = trim(entry);
        if (entry.empty()) continue;
        Fault fault;
        if (!parseEntry(entry, fault)) return -1;
        parsed.push_back(fault);
    }
    for (const Fault& fault : parsed) injectFault(fault);
    return 0;
}

void faultsFromSetting() {
    if (const char* log = setting("FAULTS_LOG"); log != nullptr) faultState.logPath = log;
    const char* text = setting("FAULTS");
    if (text == nullptr) return;
    if (parseFaults(text) != 0) {
        std::fprintf(stderr, "DOS_FAULTS: cannot read '%s', no faults injected\n", text);
    }
}

}  // namespace pc
