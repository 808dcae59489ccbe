// Who holds the registry's lock, for the message of a change that waited it
// out, as the system's table of locks (/proc/locks) tells it.
#include "platform/linux/registry_lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

namespace registry {

namespace {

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

}  // namespace

std::string lockHolder(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return "";
  // "2: FLOCK  ADVISORY  WRITE 1234 fe:00:10952884 0 EOF", the device numbers
  // in hexadecimal; a process waiting for a lock has a line "2: -> FLOCK ...".
  const std::string locks = procFile("/proc/locks");
  for (std::size_t at = 0; at < locks.size();) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(at, end - at);
    at = end + 1;
    long pid = 0;
    unsigned fileMajor = 0, fileMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*d: %*s %*s %*s %ld %x:%x:%llu", &pid, &fileMajor, &fileMinor,
                    &inode) != 4 ||
        line.find("->") != std::string::npos)
      continue;
    if (inode == status.st_ino && fileMajor == major(status.st_dev) &&
        fileMinor == minor(status.st_dev))
      return "process " + std::to_string(pid) + describeProcess(pid);
  }
  return "";
}

}  // namespace registry
