// Find first / find next over a mapped host folder, and the transfer area
// they fill.
//
// DOS keeps a search's state in the reserved bytes of the transfer area; here
// the matches are collected at find first (sorted by name, so that a run lists
// a folder the same way each time) and find next hands them out. The reserved
// bytes get the drive and the search pattern in directory-entry form, as DOS
// puts them there, for programs that look. The host has no hidden or system
// attributes: names starting with '.' count as hidden, nothing as system, and
// the "." and ".." entries are never listed.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/faults.h"
#include "platform/memory_drive.h"

namespace dos {

using detail::dosState;

namespace {

// A name split as a directory entry holds it (name, extension), upper case.
struct EntryName {
    std::string base, ext;
};

EntryName splitName(std::string_view s) {
    EntryName n;
    const std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        n.base = std::string(s);
    } else {
        n.base = std::string(s.substr(0, dot));
        n.ext = std::string(s.substr(dot + 1));
    }
    for (std::string* part : {&n.base, &n.ext}) {
        while (!part->empty() && part->back() == ' ') part->pop_back();
        for (char& c : *part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return n;
}

// A host name's two parts as a directory entry would hold them: the name
// and the extension after the last dot (none for a leading dot), each with
// its trailing blanks dropped. Views of the name: nothing is copied.
struct EntryView {
    std::string_view base, ext;
};

std::string_view trimBlanks(std::string_view part) {
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    return part;
}

EntryView viewName(std::string_view s) {
    const std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return EntryView{trimBlanks(s), {}};
    return EntryView{trimBlanks(s.substr(0, dot)), trimBlanks(s.substr(dot + 1))};
}

// DOS wildcard matching of one part: '?' matches any one character or the
// blank padding past the end, '*' the rest of the part. The pattern is upper
// case already; the name may be in any case.
bool matchPartAnyCase(std::string_view pattern, std::string_view name) {
    std::size_t i = 0;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == '*') return true;
        if (pattern[i] == '?') continue;
        if (i >= name.size() || pattern[i] != static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])))) {
            return false;
        }
    }
    return name.size() <= i;
}

bool matches(const EntryName& pattern, std::string_view hostName) {
    const EntryView name = viewName(hostName);
    return matchPartAnyCase(pattern.base, name.base) && matchPartAnyCase(pattern.ext, name.ext);
}

// DOS packs a time as hhhhhmmm mmmsssss (seconds / 2) and a date as
// yyyyyyym mmmddddd (years from 1980), in local time.
void dosStamp(std::time_t when, std::uint16_t& time, std::uint16_t& date) {
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;   // 1-Jan-1980, the earliest date DOS can hold
        return;
    }
    const int year = std::min(local.tm_year - 80, 127);
    time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    date = static_cast<std::uint16_t>((year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

void putLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The 11-byte blank-padded form of a pattern, '*' spread to '?'s.
void patternField(const std::string& part, std::uint8_t* out, std::size_t width) {
    std::size_t i = 0;
    for (; i < width && i < part.size(); ++i) {
        if (part[i] == '*') {
            for (; i < width; ++i) out[i] = '?';
            return;
        }
        out[i] = static_cast<std::uint8_t>(part[i]);
    }
    for (; i < width; ++i) out[i] = ' ';
}

std::uint8_t* area() { return dosState.dta != nullptr ? dosState.dta : dosState.defaultDta.data(); }

}  // namespace

namespace detail {

void fillFindData(std::uint8_t* dta, const FindMatch& match) {
    dta[FIND_ATTRIBUTE] = match.attributes;
    putLe16(dta + FIND_TIME, match.time);
    putLe16(dta + FIND_DATE, match.date);
    putLe32(dta + FIND_SIZE, match.size);
    std::memset(dta + FIND_NAME, 0, FIND_DATA_SIZE - FIND_NAME);
    std::memcpy(dta + FIND_NAME, match.name.data(), std::min<std::size_t>(match.name.size(), 12));
}

}  // namespace detail

void setTransferArea(std::uint8_t* dta) { dosState.dta = dta; }

std::uint8_t* transferArea() { return area(); }

namespace {

// A failure while reading the folder is a failure on the folder's drive.
detail::Attempt onFolder(detail::Attempt failed, const detail::ResolvedPath& folder) {
    failed.drive = folder.drive;
    return failed;
}

detail::Attempt searchFolder(const char* pattern, std::uint16_t attributes) {
    if (pattern == nullptr) return detail::dosFailed(error::PATH_NOT_FOUND);
    const std::string_view text = pattern;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' || text[i] == '/' || (i == 1 && text[i] == ':')) cut = i + 1;
    }
    std::string folderPart(text.substr(0, cut));
    const std::string_view namePart = text.substr(cut);
    // "C:\" keeps its separator (the root); "C:\DIR\" drops it (DIR itself).
    if (folderPart.size() > 1 && (folderPart.back() == '\\' || folderPart.back() == '/') &&
        !(folderPart.size() == 3 && folderPart[1] == ':')) {
        folderPart.pop_back();
    }
    if (folderPart.empty()) folderPart = ".";

    detail::ResolvedPath folder;
    if (const int code = detail::resolvePath(folderPart.c_str(), false, folder); code != 0) {
        return detail::dosFailed(error::PATH_NOT_FOUND);
    }
    struct stat st;
    if (pc::drivefs::stat(folder.host, st) != 0) {
        if (detail::criticalCodeForErrno(errno) < 0) return detail::dosFailed(error::PATH_NOT_FOUND);
        return onFolder(detail::hostFailed(errno), folder);
    }
    if (!S_ISDIR(st.st_mode)) return detail::dosFailed(error::PATH_NOT_FOUND);

    const EntryName wanted = splitName(namePart);
    std::uint8_t* dta = area();
    std::memset(dta, 0, FIND_ATTRIBUTE);
    dta[0] = static_cast<std::uint8_t>(folder.drive + 1);
    patternField(wanted.base, dta + 1, 8);
    patternField(wanted.ext, dta + 9, 3);
    dta[12] = static_cast<std::uint8_t>(attributes);

    // The matches go into the search's own list, which keeps its room from
    // one search to the next.
    detail::FindState& found = dosState.find;
    found.matches.clear();
    std::string full = folder.host;
    if (full.back() != '/') full += '/';
    const std::size_t nameAt = full.size();
    const int listed = pc::drivefs::visitFolder(folder.host, [&](std::string_view name) {
        if (!matches(wanted, name)) return;
        struct stat es;
        full.resize(nameAt);
        full += name;
        if (pc::drivefs::stat(full, es) != 0) return;
        std::uint8_t a = 0;
        if (S_ISDIR(es.st_mode)) {
            a |= attr::DIRECTORY;
        } else if (S_ISREG(es.st_mode)) {
            a |= attr::ARCHIVE;
        } else {
            return;   // sockets, pipes and devices are no directory entries
        }
        if ((es.st_mode & 0222) == 0) a |= attr::READ_ONLY;
        if (name.front() == '.') a |= attr::HIDDEN;
        // Hidden and directory entries only when asked for.
        if ((a & attr::HIDDEN) != 0 && (attributes & attr::HIDDEN) == 0) return;
        if ((a & attr::DIRECTORY) != 0 && (attributes & attr::DIRECTORY) == 0) return;
        detail::FindMatch& m = found.matches.emplace_back();
        m.name = name;
        m.attributes = a;
        dosStamp(es.st_mtime, m.time, m.date);
        m.size = es.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(es.st_size);
    });
    if (listed < 0) {
        const int saved = errno;
        found.matches.clear();
        return onFolder(detail::hostFailed(saved), folder);
    }
    if (found.matches.empty()) return detail::dosFailed(error::FILE_NOT_FOUND);
    std::sort(found.matches.begin(), found.matches.end(),
              [](const detail::FindMatch& x, const detail::FindMatch& y) { return x.name < y.name; });
    found.active = true;
    found.next = 1;
    detail::fillFindData(dta, found.matches[0]);
    return detail::done(0);
}

}  // namespace

// Find first and next run through the one call funnel: a folder the host
// cannot read for a reason DOS sees as a disk error (EIO, a vanished network
// mount) goes to the program's INT 24h handler, as DOS's own directory reads
// do, and so does an injected critical error.
int findFirst(const char* pattern, std::uint16_t attributes) {
    // A new search forgets the last one (its list keeps its room).
    dosState.find.active = false;
    dosState.find.next = 0;
    dosState.find.matches.clear();
    return static_cast<int>(detail::runDosCall(pc::FaultKind::FIND, false, detail::CallDrive::ofPath(pattern), -1,
                                               [&](std::uint32_t) { return searchFolder(pattern, attributes); }));
}

int findNext() {
    // The search's drive is where DOS keeps it: the transfer area's first byte.
    const std::uint8_t searched = area()[0];
    const std::uint8_t drive = searched != 0 ? static_cast<std::uint8_t>(searched - 1) : detail::currentDrive();
    return static_cast<int>(detail::runDosCall(pc::FaultKind::FIND, false, drive, -1,
                                               [&](std::uint32_t) {
        detail::FindState& f = dosState.find;
        if (!f.active || f.next >= f.matches.size()) {
            f.active = false;
            return detail::dosFailed(error::NO_MORE_FILES);
        }
        detail::fillFindData(area(), f.matches[f.next++]);
        return detail::done(0);
    }));
}

}  // namespace dos
