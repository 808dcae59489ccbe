// Fuzz target: the registry hive reader with arbitrary file contents.
//
// Whatever it reads must never crash it, and whatever it accepts must come
// back unchanged through the file: written out and read again it is the same
// tree (every name, type and byte, in the same order), and writing that tree
// gives the same file again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/registry_format.h"

namespace {

using registry::Key;
using registry::Value;

[[noreturn]] void fault(const char* what, const std::string& file) {
  std::fprintf(stderr, "registry_reader_fuzz: %s; the file written was:\n%s\n", what, file.c_str());
  std::abort();
}

bool sameTree(const Key& a, const Key& b) {
  if (a.name != b.name || a.values.size() != b.values.size() ||
      a.subkeys.size() != b.subkeys.size())
    return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const Value& x = a.values[i];
    const Value& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (std::size_t i = 0; i < a.subkeys.size(); ++i)
    if (!sameTree(*a.subkeys[i], *b.subkeys[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  Key root{"HKEY_LOCAL_MACHINE", {}, {}};
  registry::ParseError error;
  if (!registry::parseHive(file, root, error)) {
    if (error.line < 1 || error.reason.empty()) std::abort();  // a refusal must say where and why
    return 0;
  }

  const std::string written = registry::formatHive(root);
  Key again{"HKEY_LOCAL_MACHINE", {}, {}};
  if (!registry::parseHive(written, again, error))
    fault(("the reader refuses what the writer wrote, line " + std::to_string(error.line) + ": " +
           error.reason)
              .c_str(),
          written);
  if (!sameTree(root, again)) fault("the file written reads back as another tree", written);
  if (registry::formatHive(again) != written)
    fault("writing the tree again gives another file", written);
  return 0;
}
