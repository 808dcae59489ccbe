/*
 * Gives a test process a registry folder of its own and the helpers to inspect what lands there.
 * The folder is published through an environment variable, which is state of the whole process:
 * programs started later inherit it, and either of two live objects would unset it for both, so
 * keep one at a time. parsedHive builds on readFile, so an unreadable file is parsed as empty
 * text.
 */
#include "tests/support/private_registry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/registry_format.h"

PrivateRegistry::PrivateRegistry() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/registry-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  folder_ = pattern;
  setenv("STANDIN_REGISTRY_DIR", folder_.c_str(), 1);
}

PrivateRegistry::~PrivateRegistry() {
  unsetenv("STANDIN_REGISTRY_DIR");
  chmod(folder_.c_str(), 0755);  // a test may have made it read-only
  // FTW_DEPTH visits a folder's contents before the folder, which remove needs empty; FTW_PHYS
  // keeps the walk from following symbolic links out of it.
  nftw(
      folder_.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  close(fd);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

bool fileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

registry::Key parsedHive(const std::string& path, const std::string& rootName) {
  registry::Key root{rootName, {}, {}};
  registry::ParseError error;
  if (!registry::parseHive(readFile(path), root, error)) {
    ADD_FAILURE() << path << ":" << error.line << ": " << error.reason << "\n" << readFile(path);
    return registry::Key{rootName, {}, {}};
  }
  return root;
}

std::string standardErrorWhile(void (*action)(void*), void* context) {
  // Descriptor 2 itself is redirected, so output that bypasses the C and C++ streams is caught
  // too.
  int saved = dup(2);
  int capture = memfd_create("stderr", 0);
  dup2(capture, 2);
  action(context);
  dup2(saved, 2);
  close(saved);
  std::string text;
  // The writes moved the offset that both descriptors share, so reading must start over from the
  // beginning.
  lseek(capture, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = read(capture, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(capture);
  return text;
}
