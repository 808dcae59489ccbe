// What holds the registry's lock, as a change that waited it out names it:
// the process that holds the lock now, with its name and whether it is
// stopped, on the ordinary file system, on tmpfs and through an overlay whose
// layers lie on different file systems; also when the process that took the
// lock has ended and left it to a child, and when several share it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/linux/registry_lock.h"
#include "tests/support/case_names.h"
#include "tests/support/private_registry.h"

namespace {

// Cases print as their labels in test listings and failures.
template <typename Case>
requires requires(const Case& c) {
  c.label;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

// ---- where registry.lock lies ----

std::string temporaryFolder(const std::string& base) {
  std::string pattern = base + "/registry-lock-test-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

std::string temporaryBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

// The test's mounts are made in a mount namespace of this process's own: they
// are seen by no other process, and none outlives the test, even one that
// crashes. "" when it is made, else why mounting cannot be done here.
const std::string& ownMountNamespace() {
  static const std::string why = []() -> std::string {
    if (unshare(CLONE_NEWNS) != 0)
      return std::string("no mount namespace of the test's own, which mounting needs (") +
             std::strerror(errno) + "; mounting needs root)";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("the test's mounts would be seen outside it (") + std::strerror(errno) +
             ")";
    return "";
  }();
  return why;
}

// A folder on one kind of file system for registry.lock, and what is undone
// after the test, however it ends: its mounts unmounted (the last first),
// its temporary folders removed.
struct LockFolder {
  std::string folder;      // where registry.lock lies
  std::string unsuitable;  // why this machine cannot give such a folder
  std::string failed;      // what went wrong in making it
  std::vector<std::string> mounts;
  std::vector<std::string> temporary;

  LockFolder() = default;
  LockFolder(const LockFolder&) = delete;
  LockFolder& operator=(const LockFolder&) = delete;
  ~LockFolder() {
    for (auto at = mounts.rbegin(); at != mounts.rend(); ++at) umount2(at->c_str(), MNT_DETACH);
    for (const std::string& made : temporary)
      nftw(
          made.c_str(),
          [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
          FTW_DEPTH | FTW_PHYS);
  }

  // A new temporary folder under base, removed afterwards.
  std::string makeTemporary(const std::string& base) {
    std::string made = temporaryFolder(base);
    if (made.empty())
      failed = "no temporary folder under " + base + " (" + std::strerror(errno) + ")";
    else
      temporary.push_back(made);
    return made;
  }

  bool mountHere(const char* type, const std::string& target, const std::string& options) {
    if (mount(type, target.c_str(), type, 0, options.c_str()) != 0) {
      unsuitable = std::string("mounting ") + type + " was refused (" + std::strerror(errno) + ")";
      return false;
    }
    mounts.push_back(target);
    return true;
  }

  bool makeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    failed = path + ": " + std::strerror(errno);
    return false;
  }

  // A tmpfs of the test's own, mounted on a new folder at path.
  bool mountTmpfs(const std::string& path) {
    if (!ownMountNamespace().empty()) {
      unsuitable = ownMountNamespace();
      return false;
    }
    return makeFolder(path) && mountHere("tmpfs", path, "mode=0700");
  }
};

bool onTmpfs(const std::string& path) {
  struct statfs about {};
  return statfs(path.c_str(), &about) == 0 && about.f_type == TMPFS_MAGIC;
}

void ordinaryFolder(LockFolder& where) {
  where.folder = where.makeTemporary(temporaryBase());
}

// /dev/shm where it is a tmpfs, as on Debian; elsewhere a tmpfs mounted here.
void tmpfsFolder(LockFolder& where) {
  if (onTmpfs("/dev/shm")) {
    where.folder = where.makeTemporary("/dev/shm");
    return;
  }
  const std::string base = where.makeTemporary(temporaryBase());
  if (!base.empty() && where.mountTmpfs(base + "/tmpfs")) where.folder = base + "/tmpfs";
}

// An overlay whose upper layer is a tmpfs and whose lower layer is a folder
// on the ordinary file system: its layers lie on different file systems, so
// (without xino, which is off unless the kernel or the mount turns it on)
// what fstat says of a file in it is not what the system's lock table says.
void overlayFolder(LockFolder& where, bool lockInLowerLayer) {
  const std::string base = where.makeTemporary(temporaryBase());
  if (base.empty()) return;
  const std::string lower = base + "/lower", layer = base + "/layer", merged = base + "/merged";
  if (!where.makeFolder(lower) || !where.makeFolder(merged)) return;
  if (lockInLowerLayer) writeFile(lower + "/registry.lock", "");
  if (!where.mountTmpfs(layer)) return;
  if (!where.makeFolder(layer + "/upper") || !where.makeFolder(layer + "/work")) return;
  if (where.mountHere("overlay", merged,
                      "lowerdir=" + lower + ",upperdir=" + layer + "/upper,workdir=" + layer +
                          "/work,xino=off"))
    where.folder = merged;
}

struct PlaceCase {
  const char* label;
  void (*make)(LockFolder&);
};

const PlaceCase placeCases[] = {
    {"ordinary file system", ordinaryFolder},
    {"tmpfs", tmpfsFolder},
    {"overlay, lock in its lower layer", [](LockFolder& where) { overlayFolder(where, true); }},
    {"overlay, lock made in its tmpfs upper layer",
     [](LockFolder& where) { overlayFolder(where, false); }},
};

// ---- what holds it ----

enum class Holding {
  nobody,
  running,    // a process that took the lock
  stopped,    // the same, stopped (as Ctrl-Z leaves a writer)
  inherited,  // a child, after the process that took the lock ended
  shared,     // the process that took the lock and its child
};

struct HolderCase {
  const char* label;
  Holding holding;
};

const HolderCase holderCases[] = {
    {"nobody", Holding::nobody},
    {"a running process", Holding::running},
    {"a stopped process", Holding::stopped},
    {"a child whose parent took it and ended", Holding::inherited},
    {"a process and its child", Holding::shared},
};

// The processes a case starts. Each child of the test ends with it (killed
// when it ends, even stopped); a grandchild ends when the test closes its
// end of the pipe the grandchild waits on.
struct Holders {
  pid_t taker = -1;      // the process that took the lock
  pid_t inheritor = -1;  // its child, which holds the lock too
  int stay[2] = {-1, -1};

  Holders() = default;
  Holders(const Holders&) = delete;
  Holders& operator=(const Holders&) = delete;
  ~Holders() {
    if (taker > 0) {
      kill(taker, SIGKILL);
      waitpid(taker, nullptr, 0);
    }
    for (int end : stay)
      if (end >= 0) close(end);
  }
};

[[noreturn]] void waitForTheTestToEnd(int stay) {
  char byte;
  while (read(stay, &byte, 1) < 0 && errno == EINTR) {
  }
  _exit(0);
}

// Starts what holding says on the lock at path and waits until it holds it;
// fails the test when it cannot.
void startHolders(Holding holding, const std::string& path, Holders& holders) {
  if (holding == Holding::nobody) return;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(holders.stay), 0);
  holders.taker = fork();
  ASSERT_GE(holders.taker, 0);
  if (holders.taker == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(ready[0]);
    close(holders.stay[1]);
    const int own = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0 || flock(own, LOCK_EX) != 0) _exit(1);
    pid_t child = 0;
    if (holding == Holding::inherited || holding == Holding::shared) {
      child = fork();  // shares the open file, and with it the lock
      if (child < 0) _exit(1);
      if (child == 0) waitForTheTestToEnd(holders.stay[0]);
    }
    if (write(ready[1], &child, sizeof child) != sizeof child) _exit(1);
    if (holding == Holding::inherited) _exit(0);
    if (holding == Holding::stopped) raise(SIGSTOP);
    waitForTheTestToEnd(holders.stay[0]);
  }
  close(ready[1]);
  pid_t child = 0;
  const ssize_t got = read(ready[0], &child, sizeof child);
  close(ready[0]);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof child)) << "the holder did not take the lock";
  holders.inheritor = child;
  int status = 0;
  if (holding == Holding::stopped) {
    ASSERT_EQ(waitpid(holders.taker, &status, WUNTRACED), holders.taker);
    ASSERT_TRUE(WIFSTOPPED(status));
  }
  if (holding == Holding::inherited) {
    ASSERT_EQ(waitpid(holders.taker, &status, 0), holders.taker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    holders.taker = -1;
  }
}

// Every holder is a fork of this test: its name is this program's.
std::string thisProgramsName() {
  std::string name = readFile("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string expectedNaming(Holding holding, const Holders& holders) {
  const std::string name = thisProgramsName();
  switch (holding) {
    case Holding::nobody:
      return "";
    case Holding::running:
      return "process " + std::to_string(holders.taker) + " (" + name + ")";
    case Holding::stopped:
      return "process " + std::to_string(holders.taker) + " (" + name + ", stopped)";
    case Holding::inherited:
      return "process " + std::to_string(holders.inheritor) + " (" + name + ")";
    case Holding::shared:
      return "process " + std::to_string(holders.taker) + " (" + name + ") and 1 other";
  }
  return "?";
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

class LockHolder : public ::testing::TestWithParam<std::tuple<PlaceCase, HolderCase>> {};

TEST_P(LockHolder, IsNamedWithItsProcessAndState) {
  const auto& [place, holder] = GetParam();
  LockFolder where;
  place.make(where);
  ASSERT_EQ(where.failed, "");
  if (!where.unsuitable.empty()) GTEST_SKIP() << place.label << ": " << where.unsuitable;
  ASSERT_FALSE(where.folder.empty());
  const std::string lock = where.folder + "/registry.lock";
  // Opened as the registry opens it: through the overlay, for writing, so a
  // lock file of the lower layer is copied up before any holder opens it.
  Descriptor own{open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
  ASSERT_GE(own.fd, 0) << lock << ": " << std::strerror(errno);

  Holders holders;
  startHolders(holder.holding, lock, holders);
  if (HasFatalFailure()) return;
  EXPECT_EQ(registry::lockHolder(own.fd), expectedNaming(holder.holding, holders));
}

std::string placeAndHolderName(
    const ::testing::TestParamInfo<std::tuple<PlaceCase, HolderCase>>& info) {
  return testNameOf(std::string(std::get<0>(info.param).label) + ", " +
                    std::get<1>(info.param).label);
}

INSTANTIATE_TEST_SUITE_P(PlacesAndHolders, LockHolder,
                         ::testing::Combine(::testing::ValuesIn(placeCases),
                                            ::testing::ValuesIn(holderCases)),
                         placeAndHolderName);

// A holder that belongs to another user cannot be looked into; the system's
// table of locks still names the process that took the lock, and when that
// process is still there it is named.
TEST(LockHolderOfAnotherUser, IsTheProcessThatTookIt) {
  if (geteuid() != 0) GTEST_SKIP() << "looking as another user needs root to become one";
  LockFolder where;
  ordinaryFolder(where);
  ASSERT_EQ(where.failed, "");
  const std::string lock = where.folder + "/registry.lock";
  Descriptor own{open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
  ASSERT_GE(own.fd, 0);
  Holders holders;
  startHolders(Holding::running, lock, holders);
  if (HasFatalFailure()) return;

  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t looker = fork();
  ASSERT_GE(looker, 0);
  if (looker == 0) {
    close(answer[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    const std::string named = registry::lockHolder(own.fd);
    _exit(write(answer[1], named.data(), named.size()) == static_cast<ssize_t>(named.size()) ? 0
                                                                                             : 1);
  }
  close(answer[1]);
  std::string named;
  char chunk[256];
  for (ssize_t n; (n = read(answer[0], chunk, sizeof chunk)) > 0;) named.append(chunk, n);
  close(answer[0]);
  int status = 0;
  ASSERT_EQ(waitpid(looker, &status, 0), looker);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the look as another user failed";
  EXPECT_EQ(named, expectedNaming(Holding::running, holders));
}

}  // namespace
