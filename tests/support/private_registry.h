// A registry folder of the test's own for the Linux registry stand-in: made
// empty in a temporary folder, named in STANDIN_REGISTRY_DIR for this process
// and the programs it starts, and removed again afterwards.
#pragma once

#include <set>
#include <string>

#include "platform/linux/registry_tree.h"

class PrivateRegistry {
 public:
  PrivateRegistry();
  ~PrivateRegistry();
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

  const std::string& folder() const { return folder_; }
  std::string machineHive() const { return folder_ + "/HKEY_LOCAL_MACHINE.reg"; }
  std::string userHive() const { return folder_ + "/HKEY_CURRENT_USER.reg"; }

 private:
  std::string folder_;
};

// A whole file's bytes; "" when it cannot be read.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// The names in a folder, those starting with "." left out.
std::set<std::string> filesIn(const std::string& folder);

// The hive in the file, parsed as the stand-in parses it; a file that does not
// parse fails the test and gives an empty hive.
registry::Key parsedHive(const std::string& path, const std::string& rootName);

// What the code run by action writes to standard error (file descriptor 2).
template <typename Action>
std::string standardErrorOf(Action action);

std::string standardErrorWhile(void (*action)(void*), void* context);

template <typename Action>
std::string standardErrorOf(Action action) {
  return standardErrorWhile([](void* a) { (*static_cast<Action*>(a))(); }, &action);
}
