#include "platform/linux/registry_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common/output.h"
#include "platform/linux/registry_format.h"
#include "platform/linux/registry_lock.h"
#include "platform/linux/registry_machine.h"

namespace registry {

static const char* hiveName(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

static bool absolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

std::string registryFolder() {
  const char* setting = std::getenv("STANDIN_REGISTRY_DIR");
  if (setting != nullptr && setting[0] != '\0') return setting;
  std::string base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (absolute(dataHome)) {
    base = dataHome;
  } else {
    // A relative home would put the registry under whatever folder the
    // program happens to start in.
    const char* home = std::getenv("HOME");
    if (!absolute(home)) {
      const passwd* user = getpwuid(getuid());
      home = user != nullptr && absolute(user->pw_dir) ? user->pw_dir : "/";
    }
    base = std::string(home) + "/.local/share";
  }
  return base + "/lowlevel-demos/registry";
}

// The hive's file: HKEY_LOCAL_MACHINE.reg or HKEY_CURRENT_USER.reg in the
// registry folder.
static std::string hivePath(Hive hive) {
  return registryFolder() + '/' + hiveName(hive) + ".reg";
}

// ---- saying what went wrong ----

// One line on standard error: the file and what is wrong with it. Each line
// is said once per process: a program that makes six calls on a broken hive
// says so once.
static void report(const std::string& file, const std::string& what) {
  static std::vector<std::string> reported;
  const std::string line = "registry: " + file + ": " + what + "\n";
  for (const std::string& done : reported)
    if (done == line) return;
  reported.push_back(line);
  flush(standardError);
  put(standardError, line.c_str());
  flush(standardError);
}

static std::string reason(int error) {
  return std::strerror(error);
}

// What a file is, for a message that says what it should have been.
static const char* kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a file of an unknown kind";
}

static LSTATUS writeResult(int error) {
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

static LSTATUS readResult(int error) {
  return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
}

// ---- where a change goes ----

// Where a new hive is written: the file the hive path names (for a symbolic
// link, the file it leads to, so that the link stays) and the folder it is
// in, which must take the new file beside it. error is set when a link
// cannot be followed.
struct Place {
  std::string file;
  std::string folder;
  int error = 0;
};

static Place placeOf(Hive hive) {
  Place place{hivePath(hive), registryFolder()};
  struct stat status;
  if (lstat(place.file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return place;
  char* target = realpath(place.file.c_str(), nullptr);
  if (target == nullptr) {
    place.error = errno;
    return place;
  }
  place.file = target;
  std::free(target);
  const std::size_t slash = place.file.rfind('/');
  place.folder = slash == 0 ? "/" : place.file.substr(0, slash);
  return place;
}

// Write bits decide for root too, who may otherwise write anything. why says
// what keeps the path from being written.
static bool writable(const std::string& path, std::string& why) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    why = reason(errno);
    return false;
  }
  if ((status.st_mode & 0222) == 0) {
    why = "it has no write bits";
    return false;
  }
  if (access(path.c_str(), W_OK) != 0) {
    why = reason(errno);
    return false;
  }
  return true;
}

static bool isFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool hiveReadOnly(Hive hive) {
  const Place place = placeOf(hive);
  std::string why;
  // A folder yet to be made, or a link that leads nowhere: the change itself
  // says what keeps it from being made.
  if (place.error != 0 || !isFolder(place.folder)) return false;
  if (!writable(place.folder, why)) return true;
  struct stat status;
  return stat(place.file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         !writable(place.file, why);
}

LSTATUS refuseReadOnly(Hive hive) {
  const Place place = placeOf(hive);
  std::string why;
  if (!writable(place.folder, why))
    report(place.folder, std::string("the folder cannot be written (") + why + "), so " +
                             hiveName(hive) + " is read-only: changes to it are refused");
  else if (!writable(place.file, why))
    report(place.file, "the file cannot be written (" + why +
                           "), so the hive is read-only: changes to it are "
                           "refused");
  return ERROR_ACCESS_DENIED;
}

// Makes the folder and every folder above it that is missing; 0, or the
// error that kept it from being made (said on standard error).
static int makeFolder(const std::string& path) {
  for (std::size_t cut = 1; cut <= path.size(); ++cut) {
    if (cut < path.size() && path[cut] != '/') continue;
    const std::string prefix = path.substr(0, cut);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      const int error = errno;
      report(prefix, "the registry folder cannot be made: " + reason(error));
      return error;
    }
  }
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    const int error = errno;
    report(path, "the registry folder cannot be reached: " + reason(error));
    return error;
  }
  if (!S_ISDIR(status.st_mode)) {
    report(path, std::string("the registry folder is ") + kindOf(status.st_mode) +
                     ", not a folder: nothing can be written to the registry");
    return ENOTDIR;
  }
  return 0;
}

// ---- reading ----

static Key emptyHive(Hive hive) {
  return hive == Hive::LocalMachine ? freshMachineHive() : Key{hiveName(hive), {}, {}};
}

// Room for a hive's text whose pages are all made by the one system call
// that maps it, not one page fault at a time as the text is read in: on some
// virtual machines a page fault costs as much as reading the page.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() {
    if (bytes_ != nullptr) munmap(bytes_, capacity_);
  }

  // Room for at least capacity bytes, keeping the text; false when there is
  // no memory for it.
  bool reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    void* room = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (room == MAP_FAILED) return false;
    if (bytes_ != nullptr) {
      std::memcpy(room, bytes_, size_);
      munmap(bytes_, capacity_);
    }
    bytes_ = static_cast<char*>(room);
    capacity_ = capacity;
    return true;
  }
  char* end() { return bytes_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  void grow(std::size_t count) { size_ += count; }
  std::string_view text() const { return {bytes_, size_}; }
  void swap(TextBuffer& other) {
    std::swap(bytes_, other.bytes_);
    std::swap(capacity_, other.capacity_);
    std::swap(size_, other.size_);
  }

 private:
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The hive text this process last read or wrote, and its tree. A call whose
// file holds exactly that text again takes the tree as it is: reading and
// comparing a hive of tens of thousands of keys costs a small part of
// parsing it. matches is false while the tree holds changes the file has not.
// One text at most is kept: of a hive near the largest size, the text is a
// large part of what the program holds.
struct Remembered {
  bool matches = false;
  bool wroteLast = false;
  TextBuffer read;    // the text as last read
  std::string wrote;  // the text as last written
  Key root;
  std::string_view text() const { return wroteLast ? std::string_view(wrote) : read.text(); }
};

static Remembered& remembered(Hive hive) {
  static Remembered hives[2];
  return hives[hive == Hive::LocalMachine ? 0 : 1];
}

static const std::string leftAlone = "; the file is left as it is and calls on this hive fail";

static std::string tooLarge() {
  return "the file is larger than " + std::to_string(largestHive >> 20) +
         " MiB, the most a hive may hold" + leftAlone;
}

// Reads fd as long as it goes on as known does. same: the file holds
// exactly known. Otherwise buffer holds what was read: the part that went on
// as known did, and the bytes that did not. 0, or the error of the read.
static int compareWith(int fd, std::string_view known, TextBuffer& buffer, std::size_t wanted,
                       bool& same) {
  char chunk[65536];
  std::size_t at = 0;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    const std::size_t count = static_cast<std::size_t>(n);
    if (count != 0 && at + count <= known.size() &&
        std::memcmp(chunk, known.data() + at, count) == 0) {
      at += count;
      continue;
    }
    same = count == 0 && at == known.size();
    if (same) return 0;
    if (!buffer.reserve(std::max(wanted, at + count))) return ENOMEM;
    std::memcpy(buffer.end(), known.data(), at);
    buffer.grow(at);
    std::memcpy(buffer.end(), chunk, count);
    buffer.grow(count);
    return 0;
  }
}

// Reads the rest of fd into buffer, after what it holds, making room as it
// goes; stops once it holds more than a hive may. 0, or the error.
static int readRest(int fd, TextBuffer& buffer, std::size_t wanted) {
  for (;;) {
    if (buffer.room() == 0) {
      if (buffer.text().size() > largestHive) return 0;  // the caller says so
      if (!buffer.reserve(std::max(wanted, buffer.text().size() * 2))) return ENOMEM;
    }
    ssize_t n = read(fd, buffer.end(), buffer.room());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    buffer.grow(static_cast<std::size_t>(n));
  }
}

static const std::string noMemory = "there is not enough memory to read the hive";

// Reads and parses the hive file into the remembered tree, which root then
// points to; a missing file gives the empty hive, and style is how the file
// writes its lines. Throws std::bad_alloc when the tree does not fit in memory.
static LSTATUS readHive(Hive hive, Key*& root, bool& missing, FileStyle& style) {
  const std::string path = hivePath(hive);
  Remembered& last = remembered(hive);
  root = &last.root;
  missing = false;
  style = {};
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    const int error = errno;
    last.matches = false;
    if (error == ENOENT) {
      missing = true;
      last.root = emptyHive(hive);
      return ERROR_SUCCESS;
    }
    report(path, "the hive cannot be read: " + reason(error));
    return readResult(error);
  }
  if (!S_ISREG(status.st_mode)) {
    report(path, std::string("the hive is ") + kindOf(status.st_mode) + ", not a regular file" +
                     leftAlone);
    return ERROR_CANTREAD;
  }
  // Opened without waiting: a FIFO put in a hive's place must not hold the
  // program (and the registry lock) until someone writes to it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    report(path, "the hive cannot be read: " + reason(error));
    return readResult(error);
  }
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    report(path, std::string("the hive is ") + kindOf(status.st_mode) + ", not a regular file" +
                     leftAlone);
    return ERROR_CANTREAD;
  }
  if (static_cast<std::uint64_t>(status.st_size) > largestHive) {
    close(fd);
    report(path, tooLarge());
    return quotaExceeded;
  }

  // The file is read against the text this process knows, as far as it
  // holds the same; only a file that differs is read whole and parsed.
  // Room for the size the file has, and for a little more, to see whether it
  // has grown past the limit while it is read.
  const std::size_t wanted = static_cast<std::size_t>(status.st_size) + 4096;
  TextBuffer buffer;
  bool same = false;
  int failure = last.matches ? compareWith(fd, last.text(), buffer, wanted, same) : 0;
  if (failure == 0 && !same) failure = readRest(fd, buffer, wanted);
  close(fd);
  if (failure != 0) {
    report(path, (failure == ENOMEM ? noMemory : "the hive cannot be read: " + reason(failure)) +
                     leftAlone);
    return ERROR_CANTREAD;
  }
  if (same) {
    style = styleOf(last.text());
    return ERROR_SUCCESS;
  }
  const std::string_view text = buffer.text();
  if (text.size() > largestHive) {
    report(path, tooLarge());
    return quotaExceeded;
  }

  style = styleOf(text);
  last.matches = false;
  last.root = Key{hiveName(hive), {}, {}};
  ParseError error;
  if (!parseHive(text, last.root, error)) {
    report(path + ':' + std::to_string(error.line), error.reason + leftAlone);
    return ERROR_BADDB;
  }
  last.read.swap(buffer);  // the text known before goes with buffer
  std::string().swap(last.wrote);
  last.wroteLast = false;
  last.matches = true;
  return ERROR_SUCCESS;
}

// Everything the process keeps of the hive, given back: after running out of
// memory the program goes on with what it has left.
static void forget(Hive hive) {
  Remembered& last = remembered(hive);
  last.matches = false;
  last.wroteLast = false;
  last.root = Key{hiveName(hive), {}, {}};
  TextBuffer none;
  none.swap(last.read);
  std::string().swap(last.wrote);
}

// readHive, with a hive too large for the memory left failing the call like
// a file that cannot be read.
static LSTATUS readHiveFile(Hive hive, Key*& root, bool& missing, FileStyle& style) {
  try {
    return readHive(hive, root, missing, style);
  } catch (const std::bad_alloc&) {
    forget(hive);
    root = &remembered(hive).root;
    report(hivePath(hive), noMemory + leftAlone);
    return ERROR_CANTREAD;
  }
}

// ---- writing ----

static bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

static const std::string leftAsItWas = "; the hive is left as it was";

// Clears the way for the new file: what a writer that died left by its name
// is removed, an empty folder too. False (said on standard error) when
// something else stands there that only the user can remove.
static bool clearLeftover(const std::string& newPath) {
  if (unlink(newPath.c_str()) == 0 || errno == ENOENT) return true;
  if (errno == EISDIR && rmdir(newPath.c_str()) == 0) return true;
  const int error = errno;
  report(newPath, "cannot be removed (" + reason(error) +
                      ") to make way for the new hive: every change to the hive is refused until "
                      "it is removed");
  return false;
}

// Puts text in place of the hive file in one rename. Called under the lock,
// so a file by the new file's name is the leftover of a writer that died.
static LSTATUS replaceFile(Hive hive, const std::string& text) {
  const Place place = placeOf(hive);
  if (place.error != 0) {
    report(hivePath(hive), "the hive is a symbolic link that cannot be followed: " +
                               reason(place.error) + leftAsItWas);
    return writeResult(place.error);
  }
  const std::string newPath = place.file + ".new";
  if (!clearLeftover(newPath)) return ERROR_CANTWRITE;
  struct stat old;
  const bool hadOld = stat(place.file.c_str(), &old) == 0;

  int fd = open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    report(newPath, "the new hive cannot be made: " + reason(error) + leftAsItWas);
    return writeResult(error);
  }
  // The new file keeps the old one's owner where we may give it (root may;
  // others may keep a group of theirs) and its permissions, set last since a
  // change of owner can clear set-id bits.
  if (hadOld) {
    (void)!fchown(fd, geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1), old.st_gid);
    fchmod(fd, old.st_mode & 07777);
  } else {
    fchmod(fd, 0644);
  }
  const bool written = writeAll(fd, text) && fsync(fd) == 0;
  const int writeError = errno;
  if (close(fd) != 0 || !written) {
    const int error = written ? errno : writeError;
    unlink(newPath.c_str());
    report(newPath, "the new hive cannot be written: " + reason(error) + leftAsItWas);
    return writeResult(error);
  }

  if (rename(newPath.c_str(), place.file.c_str()) != 0) {
    const int error = errno;
    unlink(newPath.c_str());
    report(place.file, "the hive cannot be replaced: " + reason(error) + leftAsItWas);
    return writeResult(error);
  }
  // The rename itself reaches the disk with the folder.
  int folderFd = open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  return ERROR_SUCCESS;
}

// Opens and locks the folder's registry.lock; -1 (said on standard error)
// when it cannot be, or when another process holds it longer than a change
// waits. An empty folder by its name is cleared away; anything
// else there that is not a regular file blocks every change until the user
// removes it.
static int lockRegistry(const std::string& folder, LSTATUS& result) {
  const std::string lockPath = folder + "/registry.lock";
  const std::string blocked = ": every change to the registry is refused until it is removed";
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int lock = open(lockPath.c_str(), flags, 0644);
  if (lock < 0 && errno == EISDIR) {
    if (rmdir(lockPath.c_str()) != 0) {
      report(lockPath, "the registry's lock is a folder that cannot be removed (" + reason(errno) +
                           ")" + blocked);
      result = ERROR_CANTWRITE;
      return -1;
    }
    lock = open(lockPath.c_str(), flags, 0644);
  }
  if (lock < 0) {
    const int error = errno;
    report(lockPath, "the registry's lock cannot be opened: " + reason(error) +
                         (error == ELOOP ? " (it is a symbolic link)" + blocked : std::string()));
    result = writeResult(error);
    return -1;
  }
  struct stat status {};
  if (fstat(lock, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(lock);
    report(lockPath, std::string("the registry's lock is ") + kindOf(status.st_mode) +
                         ", not a regular file" + blocked);
    result = ERROR_CANTWRITE;
    return -1;
  }
  if (!lockWithinBound(lock)) {
    const std::string holder = lockHolder(lock);
    close(lock);
    report(lockPath, "another program holds the registry's lock (" +
                         (holder.empty() ? std::string("which one is not known") : holder) +
                         "); after waiting " + std::to_string(lockWaitSeconds) +
                         " seconds for it the change is refused" + leftAsItWas);
    result = ERROR_CANTWRITE;
    return -1;
  }
  return lock;
}

// Runs change on the tree read under the lock and replaces the file when it
// changed something (a fresh machine hive is kept even when nothing changed).
// Throws std::bad_alloc when the change or the new text does not fit in memory.
static LSTATUS changeAndReplace(Hive hive, const Change& change, Key& root, bool missing,
                                FileStyle style) {
  Remembered& last = remembered(hive);
  bool changed = false;
  const bool matched = last.matches;
  last.matches = false;  // until the file holds what the tree does
  LSTATUS result = change(root, changed);
  if (!changed && !(missing && hive == Hive::LocalMachine)) {
    last.matches = matched;
    return result;
  }
  // One text only: the new one is made where the last one written was (its
  // room, and its pages, used again), and a text read is given back first.
  // A file whose replacing then fails is read afresh by the next call.
  const std::size_t size = last.text().size();
  {
    TextBuffer none;
    none.swap(last.read);
  }
  last.wroteLast = false;
  std::string& text = last.wrote;
  text.clear();  // so that making more room copies nothing
  if (text.capacity() < size + 4096) text.reserve(size + size / 16 + 4096);
  formatHive(root, style, text);
  LSTATUS written = quotaExceeded;
  if (text.size() > largestHive)
    report(hivePath(hive), "the change would make the hive larger than " +
                               std::to_string(largestHive >> 20) +
                               " MiB, the most a hive may hold; it is refused" + leftAsItWas);
  else
    written = replaceFile(hive, text);
  if (written != ERROR_SUCCESS) return written;
  last.wroteLast = true;
  last.matches = true;
  return result;
}

LSTATUS changeHive(Hive hive, const Change& change) {
  Key* root = nullptr;
  bool missing = false;
  FileStyle style;
  if (hiveReadOnly(hive)) {
    LSTATUS result = readHiveFile(hive, root, missing, style);
    if (result != ERROR_SUCCESS) return result;
    bool changed = false;
    try {
      result = change(*root, changed);
    } catch (const std::bad_alloc&) {
      changed = true;  // and the tree is forgotten below
    }
    if (!changed) return result;
    // The tree holds what the file does not: the next call reads it afresh.
    forget(hive);
    return refuseReadOnly(hive);
  }

  const std::string folder = registryFolder();
  if (int error = makeFolder(folder)) return writeResult(error);
  LSTATUS result = ERROR_SUCCESS;
  const int lock = lockRegistry(folder, result);
  if (lock < 0) return result;

  // Read under the lock: the change applies to what the last writer left.
  result = readHiveFile(hive, root, missing, style);
  if (result == ERROR_SUCCESS) {
    try {
      result = changeAndReplace(hive, change, *root, missing, style);
    } catch (const std::bad_alloc&) {
      forget(hive);
      report(hivePath(hive), "there is not enough memory to make the changed hive" + leftAsItWas);
      result = ERROR_CANTWRITE;
    }
  }
  close(lock);  // and with it the lock
  return result;
}

LSTATUS loadHive(Hive hive, Key*& root) {
  bool missing = false;
  FileStyle style;
  LSTATUS result = readHiveFile(hive, root, missing, style);
  if (result != ERROR_SUCCESS || !missing || hive != Hive::LocalMachine || hiveReadOnly(hive))
    return result;
  // The first use on this machine: the fresh hive goes to disk, unless another
  // process has written one meanwhile, which is then read. Where it cannot be
  // written (standard error says why), the fresh hive is read all the same.
  changeHive(hive, [](Key&, bool&) { return ERROR_SUCCESS; });
  return readHiveFile(hive, root, missing, style);
}

}  // namespace registry
