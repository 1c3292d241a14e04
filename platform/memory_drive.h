// A drive served from memory, and the host-file calls that route to it.
//
// A drive letter whose setting is "mem:" (DOS_DRIVE_C=mem:) is a RAM disk:
// its folders are a table in this process and its files are anonymous
// memory files (memfd), so nothing it holds touches the disk. The DOS layer
// reaches it through the same code as a host folder: the path mapper hands
// out host paths of the form "mem:C/DIR/NAME" for it, and the few calls that
// take a path (stat, open, unlink, rename, folder listings) go through the
// drivefs calls below, which serve those paths from the table and pass every
// other path to the host. Once open, a memory file is a host descriptor like
// any other: reads, writes, seeks, commits and the byte locks that carry
// DOS sharing are the host's own calls on it, so a memory file shares, fails
// and reports exactly as a host file does. (A file no other process can
// reach has its sharing kept by the DOS layer's handle table instead, with
// the same outcomes: isPrivateMemoryFile.) Each open is a new open file
// description of the file (as an open of a host file is), made through
// /proc/self/fd.
//
// The drive outlives pc::boot, as a disk outlives a restart: in-process runs
// put files in, boot, run, and read what the run left. clearMemoryDrives
// empties every memory drive. A forked child sees the files that existed when
// it was made and shares their contents and locks with its parent; names it
// creates or removes are its own.
//
// A memory open that the DOS layer closes is kept for the next open of the
// file (drivefs::release): the reopen through /proc is most of the cost of
// an open, and programs open the same few files over and over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/call_ref.h"

namespace pc {

// The drive setting that selects a memory drive.
inline constexpr std::string_view MEMORY_DRIVE_SETTING = "mem:";

bool isMemoryDriveSetting(const char* value);
// The host-path form of a memory drive's root: "mem:C" for drive 2.
std::string memoryDriveRoot(std::uint8_t drive);
// True for a path under a memory drive's root (or the root itself).
bool isMemoryPath(std::string_view hostPath);

// Drop every file and folder of every memory drive.
void clearMemoryDrives();

// Set-up and inspection for in-process runs, on host-path forms under a
// memory root ("mem:C/QVX/MAIN/QUORVEX.DAT"). They bypass DOS: no sharing,
// no faults. false when the path is not a memory path or its folder is
// missing.
bool putMemoryFile(const std::string& hostPath, std::string_view bytes);
bool readMemoryFile(const std::string& hostPath, std::string& bytes);
bool makeMemoryFolder(const std::string& hostPath);

// True for a memory file that no other process can reach: it was made after
// this process's last fork (or it never forked), and a process that is not
// forked from it cannot open it. Its opens can only meet opens of this
// process, and the DOS layer keeps their sharing in its own handle table; a
// fork makes every file there is shared from then on.
bool isPrivateMemoryFile(const std::string& hostPath);

// The host calls that take a path, served from memory for a memory path and
// by the host otherwise. Each returns what the host call returns (-1 with
// errno on failure).
namespace drivefs {

// What a folder listing calls for each name, for the listing's call only.
using NameVisitor = CallRef<void(std::string_view)>;

int lstat(const std::string& path, struct stat& st);
int stat(const std::string& path, struct stat& st);
// 0 when an entry of that name is there (a link counts, as lstat has it),
// else -1 with errno. A memory entry is found without a host call.
int exists(const std::string& path);
// A memory file is opened without O_NONBLOCK whatever the flags say: it never
// blocks, and the caller need not clear the flag after. Its descriptor is
// never one of 0-2.
int open(const std::string& path, int flags, mode_t mode = 0);
// Close a descriptor. One that open gave for a memory file, when `reusable`
// (the caller holds no duplicate of it and gave it to no one), is kept
// instead with its locks dropped, and a later open of the same file in the
// same access mode gets it back at position 0: the same fresh open file
// description to every other open, without a walk through /proc. A fork
// ends that for every open made before it (the child may hold them), and a
// forked child keeps none of its parent's. Any other descriptor is closed.
// `mayHoldLocks` false says the open took no lock at all (a private file's
// open with no region lock): there is nothing to drop.
int release(int fd, bool reusable, bool mayHoldLocks = true);
int unlink(const std::string& path);
int rename(const std::string& from, const std::string& to);
// Each name in a folder, "." and ".." left out, in no particular order,
// handed to `visit` as it is read: no copy of the folder is made. The view
// lasts for the call only.
int visitFolder(const std::string& path, NameVisitor visit);
// The names in a folder, as visitFolder gives them.
int listFolder(const std::string& path, std::vector<std::string>& names);
}  // namespace drivefs

}  // namespace pc
