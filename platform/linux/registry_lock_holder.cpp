// Who holds the registry's lock, for the message of a change that waited it
// out.
//
// The system's table of locks (/proc/locks) names the process that took a
// flock, not the ones holding it now: the lock belongs to the open file, and a
// process that forked shares that with its children, so the taker may have
// ended and left the lock to a child. Who holds it now is told by the
// processes' descriptors: /proc/PID/fdinfo/N has a "lock:" line for each lock
// on the open file behind descriptor N, so every process sharing the open file
// that holds a flock shows it. Reading fdinfo does not reach the file system
// (looking at the files themselves through /proc/PID/fd could hang on a
// network file system that does not answer).
//
// Both name the file as "fe:00:10952884": the device of its file system and
// its inode number, as the kernel sees them. fstat may say otherwise: through
// an overlay whose layers lie on different file systems it gives a device of
// the layer's (on btrfs, one of the subvolume's). So the device is taken from
// /proc/self/mountinfo for the mount our descriptor was opened through, and
// the inode number from the descriptor's own fdinfo.
#include "platform/linux/registry_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace registry {

namespace {

// A file as the kernel's lines about locks name it.
struct LockedFile {
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  bool operator==(const LockedFile&) const = default;
};

// "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952884 0 EOF", the device numbers in
// hexadecimal; a process waiting for a lock has a line "1: -> FLOCK ...".
struct LockLine {
  bool flock = false;
  bool waiting = false;
  long pid = 0;
  LockedFile file;
};

bool parseLockLine(std::string_view line, LockLine& lock) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string rest(line.substr(colon + 1));
  const std::size_t start = rest.find_first_not_of(' ');
  lock.waiting = start != std::string::npos && rest.compare(start, 2, "->") == 0;
  if (lock.waiting) rest.erase(0, start + 2);
  char kind[16] = "";
  if (std::sscanf(rest.c_str(), "%15s %*s %*s %ld %x:%x:%llu", kind, &lock.pid, &lock.file.major,
                  &lock.file.minor, &lock.file.inode) != 5)
    return false;
  lock.flock = std::strcmp(kind, "FLOCK") == 0;
  return true;
}

// The line of text starting at `at`, with `at` moved past it.
std::string_view nextLine(std::string_view text, std::size_t& at) {
  std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

// A whole file under /proc (whose size stat does not tell), or "".
std::string procFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

std::string firstLine(const std::string& path) {
  std::string text = procFile(path);
  text.resize(std::min(text.size(), text.find('\n')));
  return text;
}

// The number after "name:" on a line of an fdinfo text; false when none has it.
bool fdinfoNumber(std::string_view text, std::string_view name, unsigned long long& value) {
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view line = nextLine(text, at);
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      const std::string number(line.substr(name.size() + 1));
      char* end = nullptr;
      errno = 0;
      value = std::strtoull(number.c_str(), &end, 10);
      return end != number.c_str() && errno == 0;
    }
  }
  return false;
}

// Our open file as the lines about locks name it. Where /proc cannot tell
// (a kernel before 5.14 has no "ino:" in fdinfo), fstat's word is taken,
// which is right on any file system but an overlay of several or btrfs.
bool lockedFileOf(int fd, LockedFile& file) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  file = {major(status.st_dev), minor(status.st_dev), status.st_ino};
  const std::string info = procFile("/proc/self/fdinfo/" + std::to_string(fd));
  unsigned long long inode = 0, mountId = 0;
  if (fdinfoNumber(info, "ino", inode)) file.inode = inode;
  if (!fdinfoNumber(info, "mnt_id", mountId)) return true;
  // "36 35 98:0 /mnt1 /mnt/parent rw ...": the mount's id, its parent's,
  // then the device of its file system, in decimal.
  const std::string mounts = procFile("/proc/self/mountinfo");
  for (std::size_t at = 0; at < mounts.size();) {
    const std::string line(nextLine(mounts, at));
    unsigned long long id = 0;
    unsigned fileMajor = 0, fileMinor = 0;
    if (std::sscanf(line.c_str(), "%llu %*u %u:%u", &id, &fileMajor, &fileMinor) == 3 &&
        id == mountId) {
      file.major = fileMajor;
      file.minor = fileMinor;
      break;
    }
  }
  return true;
}

// The process that took a flock on the file, from the system's table of locks.
struct Taker {
  bool tableRead = false;  // (an empty table counts as unread: nothing is found then either)
  bool found = false;
  long pid = 0;  // 0 for a process outside our PID namespace
};

Taker takerOf(const LockedFile& file) {
  Taker taker;
  const std::string locks = procFile("/proc/locks");
  taker.tableRead = !locks.empty();
  for (std::size_t at = 0; at < locks.size();) {
    LockLine lock;
    if (parseLockLine(nextLine(locks, at), lock) && lock.flock && !lock.waiting &&
        lock.file == file) {
      taker.found = true;
      taker.pid = lock.pid;
      break;
    }
  }
  return taker;
}

enum class Look { holds, holdsNot, cannotTell };

bool refused(int error) {
  return error == EACCES || error == EPERM;
}

// Whether the process holds a flock on the file through one of its
// descriptors; cannotTell for a process we may not look into (another user's).
Look lookInto(const char* pid, const LockedFile& file) {
  const int folder =
      open(("/proc/" + std::string(pid) + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return refused(errno) ? Look::cannotTell : Look::holdsNot;
  DIR* descriptors = fdopendir(folder);
  if (descriptors == nullptr) {
    close(folder);
    return Look::holdsNot;
  }
  Look look = Look::holdsNot;
  while (const dirent* entry = readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    const int info = openat(folder, entry->d_name, O_RDONLY | O_CLOEXEC);
    if (info < 0) {
      if (refused(errno)) look = Look::cannotTell;
      continue;
    }
    // The start is enough: the lines before the locks are short, and the
    // flock on an open file (there is at most one) comes first of its locks.
    char text[4096];
    ssize_t size;
    while ((size = read(info, text, sizeof text)) < 0 && errno == EINTR) {
    }
    close(info);
    const std::string_view lines(text, size > 0 ? static_cast<std::size_t>(size) : 0);
    for (std::size_t at = 0; at < lines.size();) {
      const std::string_view line = nextLine(lines, at);
      LockLine lock;
      if (line.substr(0, 5) == "lock:" && parseLockLine(line.substr(5), lock) && lock.flock &&
          !lock.waiting && lock.file == file)
        look = Look::holds;
    }
    if (look == Look::holds) break;
  }
  closedir(descriptors);
  return look;
}

// The process's name and whether it is stopped (by Ctrl-Z, a signal or a
// debugger), or "" when it is gone or not to be seen.
std::string describeProcess(long pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::string name = firstLine(folder + "/comm");
  if (name.empty()) return "";
  // The state follows the name in parentheses, which may itself hold ") ".
  const std::string status = firstLine(folder + "/stat");
  const std::size_t nameEnd = status.rfind(") ");
  if (nameEnd != std::string::npos && nameEnd + 2 < status.size() &&
      (status[nameEnd + 2] == 'T' || status[nameEnd + 2] == 't'))
    name += ", stopped";
  return " (" + name + ")";
}

std::string nameProcess(long pid) {
  return "process " + std::to_string(pid) + describeProcess(pid);
}

}  // namespace

std::string lockHolder(int fd) {
  LockedFile file;
  if (!lockedFileOf(fd, file)) return "";
  const Taker taker = takerOf(file);
  if (taker.tableRead && !taker.found) return "";  // nothing holds it (any more)

  std::vector<long> holders;
  bool takerHidden = false;
  if (DIR* processes = opendir("/proc")) {
    while (const dirent* entry = readdir(processes)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      const Look look = lookInto(entry->d_name, file);
      if (look == Look::holds)
        holders.push_back(pid);
      else if (look == Look::cannotTell && taker.found && pid == taker.pid)
        takerHidden = true;
    }
    closedir(processes);
  }
  // Where we may not look into the taker, it is taken to hold the lock still.
  if (holders.empty()) return takerHidden ? nameProcess(taker.pid) : "";

  // The process that took the lock comes first where it still holds it.
  const auto taking = std::find(holders.begin(), holders.end(), taker.found ? taker.pid : -1);
  if (taking != holders.end()) std::rotate(holders.begin(), taking, taking + 1);
  std::string named = nameProcess(holders.front());
  const std::size_t others = holders.size() - 1;
  if (others == 1) named += " and 1 other";
  if (others > 1) named += " and " + std::to_string(others) + " others";
  return named;
}

}  // namespace registry
