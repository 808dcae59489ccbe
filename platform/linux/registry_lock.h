// The registry's lock: one file, registry.lock in the registry folder, which
// every writer holds (flock, exclusive) while it reads, changes and replaces a
// hive. A writer waits for it a bounded time only: a program stopped with
// Ctrl-Z in the middle of a change, or any other process, may hold it for
// good, and a program must not hang without a word behind it.
#pragma once

#include <string>

namespace registry {

// How long a change waits for a lock that another process holds.
inline constexpr int lockWaitSeconds = 10;

// Takes the exclusive lock on the open lock file, waiting at most
// lockWaitSeconds for it; false when it is still held then. A process waits
// that long once: after a wait that ran out, a change that finds the lock
// held gives up at once (a program making six changes behind a stopped
// writer waits ten seconds, not a minute), until it gets the lock again.
bool lockWithinBound(int fd);

// What holds a flock on the open file now (registry_lock_holder.cpp):
// "process 1234 (reg_edit)", with ", stopped" when that process is stopped,
// and "... and 2 others" when more processes share the lock (a child inherits
// it with the open file); the process that took the lock comes first where it
// still holds it. "" when nothing holds one or it cannot be told.
std::string lockHolder(int fd);

}  // namespace registry
