// Where the two hives live and how they are read and replaced.
//
// Each hive is one file, HKEY_LOCAL_MACHINE.reg and HKEY_CURRENT_USER.reg, in
// the registry folder: $STANDIN_REGISTRY_DIR when set, otherwise
// $XDG_DATA_HOME/lowlevel-demos/registry, or ~/.local/share/lowlevel-demos/registry.
//
// Nothing is ever lost or torn: a change is made under an exclusive lock on
// the folder's registry.lock, to the hive as it is on disk at that moment, and
// the whole new hive is written to a new file, flushed to disk and renamed over
// the old one. A reader sees the old hive or the new one; two writers both land.
//
// A hive file that cannot be parsed is never replaced: every call on that hive
// fails with ERROR_BADDB, and standard error names the file, the line and what
// is wrong there (once per process). A hive file without write bits, or a
// folder that cannot be written, makes the hive read-only for every user, root
// included: a call that would change it fails with ERROR_ACCESS_DENIED and the
// file stays byte for byte as it was.
//
// A change waits for the lock a bounded time (registry_lock.h), then fails
// with ERROR_CANTWRITE, naming the lock file and what holds it. A hive that
// does not fit in the memory left fails the call like a file that cannot be
// read (ERROR_CANTREAD; ERROR_CANTWRITE when it is the changed hive that does
// not fit), said in one line; the program goes on.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/linux/registry_tree.h"

namespace registry {

enum class Hive { LocalMachine, CurrentUser };

// The largest hive file read or written: 64 MiB. A change that would make a
// hive larger fails with ERROR_REGISTRY_QUOTA_LIMIT, as does every call on a
// hive file that is larger already.
inline constexpr std::size_t largestHive = 64u << 20;
inline constexpr LSTATUS quotaExceeded = ERROR_REGISTRY_QUOTA_LIMIT;

// $STANDIN_REGISTRY_DIR, or under $XDG_DATA_HOME or the home folder; a data
// home or home folder that is not an absolute path is passed over, as the
// XDG rules say of relative paths.
std::string registryFolder();

// True when the hive may not be changed. Only looks: a registry folder that
// does not exist yet is no reason (making it is a step of every change).
bool hiveReadOnly(Hive hive);

// ERROR_ACCESS_DENIED, after saying on standard error why the hive is
// read-only. For a call refused because of hiveReadOnly.
LSTATUS refuseReadOnly(Hive hive);

// The hive as it is on disk. A missing HKEY_CURRENT_USER hive is empty; a
// missing HKEY_LOCAL_MACHINE hive is a fresh machine's, written to disk on the
// spot where the folder allows it. root points to a tree the next call on the
// hive may change: look, do not keep.
LSTATUS loadHive(Hive hive, Key*& root);

// Runs change on the hive as it is on disk, under the lock, and replaces the
// file when change reports that it changed something. The answer is change's
// own, or the error that kept the hive from being read or replaced. On a
// read-only hive, change runs on the tree as read, without the lock, and a
// change that would change anything is answered with ERROR_ACCESS_DENIED;
// that tree is then dropped, and the next call reads the file afresh.
using Change = std::function<LSTATUS(Key& root, bool& changed)>;
LSTATUS changeHive(Hive hive, const Change& change);

}  // namespace registry
