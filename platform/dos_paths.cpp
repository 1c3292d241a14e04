// DOS paths on host folders: the one path mapper.
//
// A drive letter names the folder of setting DRIVE_<letter>; C: with no
// setting is the host's root, so that a program run with no drive map still
// reaches every file. A setting that is present but empty maps its drive to
// nothing (invalid drive): an empty DOS_DRIVE_C= must not quietly open the
// host's root to the board's paths. A path that starts with '/' is a host
// path and is used as it is: that is how command-line paths reach the
// library. A drive set to "mem:" is served from memory (memory_drive.h);
// every path call here goes through drivefs, which routes its paths there.
// Everything else is looked up one component at a time,
// case-insensitively, as a DOS directory entry would match.
//
// A relative path with no drive letter starts from the host's current
// folder. When that folder lies on no mapped drive (the sysop runs a program
// from a folder of his own), the current drive is still C:, and the host's
// current folder stands as the root of such paths: `..` never climbs above
// it, so no DOS path leaves the mapped roots or that folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/memory_drive.h"
#include "platform/platform_state.h"
#include "platform/settings.h"

namespace dos {

namespace detail {
namespace {

inline constexpr std::uint8_t DRIVE_C = 2;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The name as a DOS directory entry holds it: blanks at the end of the name
// and of the extension do not count, nor does a dot with no extension.
std::string entryForm(std::string_view name) {
    std::string s(name);
    const std::size_t dot = s.rfind('.');
    std::string base = dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : s.substr(dot + 1);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return ext.empty() ? base : base + "." + ext;
}

// True when `name`'s entry form is `wanted` in any case (`wanted` is an entry
// form in upper case), worked out in place: lookups compare every name of a
// folder.
bool isEntry(std::string_view name, std::string_view wanted) {
    const std::size_t dot = name.rfind('.');
    std::string_view base = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
    const std::size_t length = base.size() + (ext.empty() ? 0 : 1 + ext.size());
    if (length != wanted.size()) return false;
    const auto same = [](std::string_view part, std::string_view in) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(part[i])) != static_cast<unsigned char>(in[i])) return false;
        }
        return true;
    };
    if (!same(base, wanted.substr(0, base.size()))) return false;
    return ext.empty() || (wanted[base.size()] == '.' && same(ext, wanted.substr(base.size() + 1)));
}

// The host folder a drive's setting names, as realpath gave it, for as long
// as the setting reads the same and both spellings still name that folder.
// realpath asks the host about every folder on the way (a readlink each) and
// every DOS call maps a path; a stat of each spelling tells that nothing was
// renamed, removed or relinked in between. (A folder on the way renamed and
// a link to it left in its place still reaches the same folder: the old
// spelling stays in use, and its paths name the same files.)
struct DriveFolder {
    std::string setting;         // the setting's text ...
    std::string folder;          // ... and its realpath, no trailing '/'
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};
struct PathMapperState {
    std::array<DriveFolder, 26> drives{};
    std::array<pc::KeptSetting, 26> settings{};   // each drive's DRIVE_<letter>
};
PLATFORM_KEPT(PathMapperState, pathMapper,
              "a cache that checks the drive's setting and the folder's identity at every use");

bool isSameFolder(const char* path, const DriveFolder& known) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == known.device && st.st_ino == known.inode;
}

const std::string& hostFolderOf(std::uint8_t drive, const char* value) {
    DriveFolder& entry = pathMapper.drives[drive];
    if (entry.known && entry.setting == value && isSameFolder(value, entry) &&
        (entry.folder == value || isSameFolder(entry.folder.c_str(), entry))) {
        return entry.folder;
    }
    entry = DriveFolder{};
    entry.setting = value;
    char real[PATH_MAX];
    entry.folder = ::realpath(value, real) != nullptr ? std::string(real) : std::string(value);
    while (!entry.folder.empty() && entry.folder.back() == '/') entry.folder.pop_back();
    // Only a folder that is there is kept: a missing one is looked for again.
    struct stat st;
    if (::stat(entry.folder.empty() ? "/" : entry.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        entry.device = st.st_dev;
        entry.inode = st.st_ino;
        entry.known = true;
    }
    return entry.folder;
}

// The host folder of a drive, with no trailing '/', or empty when the drive
// is not mapped ("/" for C: with no setting comes back as "").
bool driveFolder(std::uint8_t drive, std::string& folder) {
    const char name[] = {'D', 'R', 'I', 'V', 'E', '_', static_cast<char>('A' + drive), '\0'};
    const char* value = pc::setting(name, pathMapper.settings[drive]);
    if (value == nullptr) {
        if (drive != DRIVE_C) return false;
        folder.clear();
        return true;
    }
    if (*value == '\0') return false;
    if (pc::isMemoryDriveSetting(value)) {
        // pc::memoryDriveRoot's form, built in place (every call on a path).
        folder.assign(pc::MEMORY_DRIVE_SETTING).push_back(static_cast<char>('A' + drive));
        return true;
    }
    folder = hostFolderOf(drive, value);
    return true;
}

// The host's current folder, asked for once in a path's resolution however
// often the resolution needs it.
struct HostCwd {
    std::string path;
    bool known = false;
    const std::string& get() {
        if (!known) {
            char buffer[PATH_MAX];
            path = ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
            known = true;
        }
        return path;
    }
};

// The components of `path` below `root`, when `path` lies in it.
bool below(const std::string& root, const std::string& path, std::vector<std::string>& parts) {
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() > root.size() && path[root.size()] != '/' && !root.empty()) return false;
    parts.clear();
    std::size_t i = root.size();
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t end = path.find('/', i);
        const std::size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > i) parts.emplace_back(path.substr(i, stop - i));
        i = stop;
    }
    return true;
}

enum class Lookup { FOUND, MISSING };

// Find `component` in `folder`: the exact name first, then the first name
// (in sorted order, so that the answer is the same every run) that matches
// as a DOS entry would.
Lookup lookupEntry(const std::string& folder, std::string_view component, std::string& found) {
    std::string exact;
    exact.reserve(folder.size() + 1 + component.size());
    exact.append(folder).append(1, '/').append(component);
    if (pc::drivefs::exists(exact) == 0) {
        found = component;
        return Lookup::FOUND;
    }
    // Each name is compared in its entry form without a copy of the folder:
    // a name is copied only when it is the best so far.
    const std::string wanted = upper(entryForm(component));
    std::string best;
    bool any = false;
    const int listed = pc::drivefs::visitFolder(folder.empty() ? "/" : folder, [&](std::string_view name) {
        if (isEntry(name, wanted) && (!any || name < best)) {
            best = name;
            any = true;
        }
    });
    if (listed < 0 || !any) return Lookup::MISSING;
    found = best;
    return Lookup::FOUND;
}

// What DOS refuses as a name in a path: the wildcards (only find takes
// them), a colon past the drive prefix (only a device's own "PRN:" keeps it),
// and names of nothing but dots and blanks other than "." and "..", which
// DOS has no entry for. The host would take "*" as a name and "..." as a
// folder, or "...", stripped as a directory entry, as the parent folder.
bool validName(std::string_view component) {
    if (component.find_first_of("*?:") != std::string_view::npos) return false;
    return component.find_first_not_of(". ") != std::string_view::npos;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return pc::drivefs::stat(path.empty() ? "/" : path, st) == 0 && S_ISDIR(st.st_mode);
}

constexpr const char* DEVICE_NAMES[] = {"NUL", "CON", "PRN", "AUX", "LPT1", "LPT2", "LPT3",
                                        "COM1", "COM2", "COM3", "COM4"};

std::string deviceOf(std::string_view last) {
    // "PRN:" names the device as well as "PRN".
    if (!last.empty() && last.back() == ':') last.remove_suffix(1);
    std::string_view name = last.substr(0, last.find('.'));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // Every device's name has three or four letters: any other name is no
    // device, and most names a program opens are told so at once.
    if (name.size() != 3 && name.size() != 4) return std::string();
    const std::string base = upper(name);
    for (const char* device : DEVICE_NAMES) {
        if (base == device) return base;
    }
    return std::string();
}

// Where a device's name maps to on the host. The serial ports of the
// simulated PC are reached through their ports, and the printers' handles
// write through the printer BIOS (dos_files.cpp), so none of them has a host
// file of its own.
std::string deviceHostPath(const std::string& device) { return device == "CON" ? "/dev/tty" : "/dev/null"; }

}  // namespace

namespace {

// The drive whose folder holds the host's current folder (the longest such
// folder), with that folder; C: and no folder when none holds it.
struct CurrentDrive {
    std::uint8_t drive = DRIVE_C;
    std::string folder;
    bool found = false;
};

CurrentDrive currentDriveFrom(HostCwd& cwd) {
    CurrentDrive best;
    std::vector<std::string> parts;
    std::string folder;
    std::array<const char*, 26> values;
    pc::letterSettings("DRIVE_", values);
    for (std::uint8_t drive = 0; drive < 26; ++drive) {
        const char* value = values[drive];
        // The host's current folder is never on a memory drive.
        if (value == nullptr || *value == '\0' || pc::isMemoryDriveSetting(value)) continue;
        driveFolder(drive, folder);
        if (below(folder, cwd.get(), parts) && (!best.found || folder.size() > best.folder.size())) {
            best.drive = drive;
            best.folder = folder;
            best.found = true;
        }
    }
    return best;
}

}  // namespace

std::uint8_t currentDrive() {
    HostCwd cwd;   // asked for once a drive on a host folder needs it
    return currentDriveFrom(cwd).drive;
}

std::uint8_t driveOfPath(const char* dosPath) {
    if (dosPath != nullptr && dosPath[0] != '\0' && dosPath[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(dosPath[0]))) {
        return static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(dosPath[0])) - 'A');
    }
    return currentDrive();
}

int resolvePath(const char* dosPath, bool forCreate, ResolvedPath& out) {
    if (dosPath == nullptr) return error::PATH_NOT_FOUND;
    std::string_view path = dosPath;
    const bool lettered = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    // Every call maps a path: the current drive is looked for only when the
    // path does not name its own.
    HostCwd cwd;
    const CurrentDrive onCwd = lettered ? CurrentDrive{} : currentDriveFrom(cwd);
    const std::uint8_t current = onCwd.drive;
    out.drive = current;
    if (!path.empty() && path.front() == '/') {
        // A host path stands as it is; only a missing folder on the way is
        // told apart from a missing file, as DOS tells them apart.
        out.host = std::string(path);
        const std::size_t slash = out.host.find_last_of('/');
        const std::string folder = slash == 0 ? std::string("/") : out.host.substr(0, slash);
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return error::PATH_NOT_FOUND;
        // Its folders are the host's business, but a name to create is
        // still one that DOS could make.
        const std::string_view name = path.substr(slash + 1);
        if (forCreate && name.find_first_of("*?") != std::string_view::npos) return error::PATH_NOT_FOUND;
        if (!forCreate && lstat(out.host.c_str(), &info) != 0) return error::FILE_NOT_FOUND;
        return 0;
    }

    std::uint8_t drive = current;
    bool driveGiven = false;
    if (lettered) {
        drive = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(path[0])) - 'A');
        path.remove_prefix(2);
        driveGiven = true;
    }
    out.drive = drive;
    // With no letter, the current drive's folder was just looked up.
    const bool onCurrent = onCwd.found && !driveGiven;
    std::string root = onCurrent ? onCwd.folder : std::string();
    if (!onCurrent && !driveFolder(drive, root)) return error::INVALID_DRIVE;

    // Relative paths start from the host's current directory when it lies on
    // this drive; with no drive letter and a current directory on no mapped
    // drive, that directory is the root they start from (see the top).
    // "X:NAME" for a drive the current directory is not on starts at X:'s root.
    // The host path is built in place from the root, one name a step; `depth`
    // counts the steps, which `..` takes back.
    std::string hostSoFar = root;
    std::size_t depth = 0;
    if (path.empty() || !isSeparator(path.front())) {
        std::vector<std::string> parts;
        if (below(root, cwd.get(), parts)) {
            for (const std::string& p : parts) hostSoFar.append(1, '/').append(p);
            depth = parts.size();
        } else if (!driveGiven && !pc::isMemoryPath(root)) {
            // A memory drive is no host folder: its paths start at its root.
            root = cwd.get() == "/" ? std::string() : cwd.get();
            hostSoFar = root;
        }
    }

    // The last non-empty component is the one that may be missing or a device.
    std::size_t lastStart = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!isSeparator(path[i]) && (i == 0 || isSeparator(path[i - 1]))) lastStart = i;
    }

    for (std::size_t i = 0; i <= path.size();) {
        std::size_t end = i;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        const std::string_view c = path.substr(i, end - i);
        const bool isLast = !c.empty() && i == lastStart;
        i = end + 1;
        const std::string_view name = c.substr(0, c.find_last_not_of(' ') + 1);
        if (c.empty() || name == ".") continue;
        if (name == "..") {
            // Never above the drive's root.
            if (depth > 0) {
                hostSoFar.resize(hostSoFar.rfind('/'));
                --depth;
            }
            continue;
        }
        if (!isFolder(hostSoFar)) return error::PATH_NOT_FOUND;
        if (isLast) {
            const std::string device = deviceOf(c);
            if (!device.empty()) {
                out.host = deviceHostPath(device);
                return 0;
            }
        }
        // DOS gives "file not found" for a bad name it is asked to open, and
        // "path not found" for one it is asked to create or to go through.
        if (!validName(c)) return isLast && !forCreate ? error::FILE_NOT_FOUND : error::PATH_NOT_FOUND;
        std::string found;
        if (lookupEntry(hostSoFar, c, found) == Lookup::FOUND) {
            hostSoFar.append(1, '/').append(found);
            ++depth;
            continue;
        }
        if (!isLast) return error::PATH_NOT_FOUND;
        if (!forCreate) return error::FILE_NOT_FOUND;
        hostSoFar.append(1, '/').append(upper(entryForm(c)));
        ++depth;
    }
    if (hostSoFar.empty()) hostSoFar = "/";
    // The last component names a folder entry only if its folder exists.
    if (lastStart != std::string_view::npos && depth > 0 && !isFolder(hostSoFar.substr(0, hostSoFar.rfind('/')))) {
        return error::PATH_NOT_FOUND;
    }
    out.host = std::move(hostSoFar);
    return 0;
}

}  // namespace detail

int mapPath(const char* dosPath, bool forCreate, std::string& hostPath) {
    detail::ResolvedPath resolved;
    const int code = detail::resolvePath(dosPath, forCreate, resolved);
    if (code == 0) hostPath = resolved.host;
    return code;
}

std::string describeHostPath(const char* dosPath) {
    if (dosPath == nullptr) return std::string();
    std::string text = dosPath;
    if (dosPath[0] == '/') return text + " is a host path (no drive setting applies)";
    detail::ResolvedPath resolved;
    const int code = detail::resolvePath(dosPath, true, resolved);
    const char letter = static_cast<char>('A' + resolved.drive);
    const char name[] = {'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
    const char* value = pc::setting(name);
    std::string drive = std::string(1, letter) + ": is ";
    if (value == nullptr) {
        drive += resolved.drive == detail::DRIVE_C ? "the host's / (DOS_" : "no drive (DOS_";
        drive.append(name).append(" is not set)");
    } else if (*value == '\0') {
        drive.append("no drive (DOS_").append(name).append(" is set but empty)");
    } else {
        drive.append("DOS_").append(name).append("=").append(value);
    }
    const bool lettered = text.size() >= 2 && text[1] == ':';
    if (!lettered && (text.empty() || !detail::isSeparator(text.front()))) drive += "; the name starts from the current folder";
    if (code == 0) return text + " is " + resolved.host + " (" + drive + ")";
    if (code == error::INVALID_DRIVE) return text + " is on no drive (" + drive + ")";
    // The longest leading part that is there, and the folder it lacks.
    std::string prefix = text;
    for (std::size_t cut; (cut = prefix.find_last_of("\\/")) != std::string::npos;) {
        const std::string missing = prefix.substr(cut + 1);
        prefix.resize(cut);
        const std::string folder = prefix.empty() || prefix.back() == ':' ? prefix + "\\" : prefix;
        detail::ResolvedPath found;
        if (detail::resolvePath(folder.c_str(), false, found) == 0) {
            return text + " is not on the host: " + (found.host.empty() ? "/" : found.host) + " holds no folder " +
                   missing + " (" + drive + ")";
        }
    }
    return text + " has a folder missing on the host (" + drive + ")";
}

std::string deviceName(const char* dosPath) {
    if (dosPath == nullptr) return std::string();
    const std::string_view path = dosPath;
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (detail::isSeparator(path[i])) start = i + 1;
    }
    // A drive prefix ("C:NUL") is not part of the name.
    if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
    return detail::deviceOf(path.substr(start));
}

}  // namespace dos
