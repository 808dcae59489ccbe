#include "platform/linux/registry_files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/output.h"
#include "platform/linux/registry_format.h"
#include "platform/linux/registry_machine.h"

namespace registry {

const char* hiveName(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string registryFolder() {
  const char* setting = std::getenv("STANDIN_REGISTRY_DIR");
  if (setting != nullptr && setting[0] != '\0') return setting;
  std::string base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      const passwd* user = getpwuid(getuid());
      home = user != nullptr ? user->pw_dir : "/";
    }
    base = std::string(home) + "/.local/share";
  }
  return base + "/lowlevel-demos/registry";
}

std::string hivePath(Hive hive) {
  return registryFolder() + '/' + hiveName(hive) + ".reg";
}

static LSTATUS resultOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_CANTWRITE;
  }
}

// Makes the folder and every folder above it that is missing.
static bool makeFolder(const std::string& path) {
  for (std::size_t cut = 1; cut <= path.size(); ++cut) {
    if (cut < path.size() && path[cut] != '/') continue;
    std::string prefix = path.substr(0, cut);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Write bits decide for root too, who may otherwise write anything.
static bool writable(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && (status.st_mode & 0222) != 0 &&
         access(path.c_str(), W_OK) == 0;
}

bool hiveReadOnly(Hive hive) {
  const std::string folder = registryFolder();
  if (!makeFolder(folder) || !writable(folder)) return true;
  const std::string file = hivePath(hive);
  return access(file.c_str(), F_OK) == 0 && !writable(file);
}

static Key emptyHive(Hive hive) {
  return hive == Hive::LocalMachine ? freshMachineHive() : Key{hiveName(hive), {}, {}};
}

// Each broken file is named once per process.
static void reportBrokenFile(const std::string& path, const ParseError& error) {
  static std::vector<std::string> reported;
  for (const std::string& done : reported)
    if (done == path) return;
  reported.push_back(path);
  flush(standardError);
  put(standardError, "registry: ");
  put(standardError, path.c_str());
  put(standardError, ':');
  putDecimal(standardError, error.line);
  put(standardError, ": ");
  put(standardError, error.reason.c_str());
  put(standardError, "; the file is left as it is and calls on this hive fail\n");
  flush(standardError);
}

// Reads and parses the hive file; a missing file gives the empty hive.
static LSTATUS readHiveFile(Hive hive, Key& root, bool& missing) {
  const std::string path = hivePath(hive);
  missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    missing = true;
    root = emptyHive(hive);
    return ERROR_SUCCESS;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ERROR_CANTREAD;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);

  root = Key{hiveName(hive), {}, {}};
  ParseError error;
  if (!parseHive(text, root, error)) {
    reportBrokenFile(path, error);
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

static bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// For the tests of a crash in the middle of a write: the process dies with
// the new hive written in full but not yet in place.
static void stopHereWhenAsked() {
  const char* setting = std::getenv("STANDIN_REGISTRY_TEST_STOP");
  if (setting != nullptr && std::strcmp(setting, "before-rename") == 0) kill(getpid(), SIGKILL);
}

// Puts text in place of the file in one rename. Called under the lock, so a
// file by the new file's name is the leftover of a writer that died.
static LSTATUS replaceFile(const std::string& folder, const std::string& path,
                           const std::string& text) {
  const std::string newPath = path + ".new";
  unlink(newPath.c_str());
  struct stat old;
  const bool hadOld = stat(path.c_str(), &old) == 0;

  int fd = open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return resultOf(errno);
  // The new file keeps the old one's permissions and, where we may, its owner.
  fchmod(fd, hadOld ? old.st_mode & 07777 : 0644);
  if (hadOld && geteuid() == 0) (void)!fchown(fd, old.st_uid, old.st_gid);
  const bool written = writeAll(fd, text) && fsync(fd) == 0;
  const int writeError = errno;
  if (close(fd) != 0 || !written) {
    unlink(newPath.c_str());
    return resultOf(written ? errno : writeError);
  }

  stopHereWhenAsked();
  if (rename(newPath.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    unlink(newPath.c_str());
    return resultOf(renameError);
  }
  // The rename itself reaches the disk with the folder.
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  return ERROR_SUCCESS;
}

LSTATUS changeHive(Hive hive, const Change& change) {
  Key root;
  bool missing = false;
  bool changed = false;
  if (hiveReadOnly(hive)) {
    LSTATUS result = readHiveFile(hive, root, missing);
    if (result != ERROR_SUCCESS) return result;
    result = change(root, changed);
    return changed ? ERROR_ACCESS_DENIED : result;
  }

  const std::string folder = registryFolder();
  const std::string lockPath = folder + "/registry.lock";
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return resultOf(errno);
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }

  // Read under the lock: the change applies to what the last writer left.
  LSTATUS result = readHiveFile(hive, root, missing);
  if (result == ERROR_SUCCESS) {
    result = change(root, changed);
    // A fresh machine hive is kept even when the change changed nothing.
    if (changed || (missing && hive == Hive::LocalMachine)) {
      LSTATUS written = replaceFile(folder, hivePath(hive), formatHive(root));
      if (written != ERROR_SUCCESS) result = written;
    }
  }
  close(lock);  // and with it the lock
  return result;
}

LSTATUS loadHive(Hive hive, Key& root) {
  bool missing = false;
  LSTATUS result = readHiveFile(hive, root, missing);
  if (result != ERROR_SUCCESS || !missing || hive != Hive::LocalMachine || hiveReadOnly(hive))
    return result;
  // The first use on this machine: the fresh hive goes to disk, unless another
  // process has written one meanwhile, which is then read.
  result = changeHive(hive, [](Key&, bool&) { return ERROR_SUCCESS; });
  if (result != ERROR_SUCCESS) return result;
  return readHiveFile(hive, root, missing);
}

}  // namespace registry
