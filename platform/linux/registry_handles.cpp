/*
 * Keeps the open keys in a list searched by number; the counter behind the numbers only goes up,
 * so the first handle is 0x104 and removing one frees no number.
 */
#include "platform/linux/registry_handles.h"

#include <cstdint>
#include <vector>

namespace registry {

namespace {

struct Entry {
  std::uintptr_t number;
  OpenKey key;
};

std::vector<Entry>& table() {
  static std::vector<Entry> entries;
  return entries;
}

// Small multiples of four, as Windows hands out its handles.
std::uintptr_t lastNumber = 0x100;

}  // namespace

HUSKEY addHandle(const OpenKey& key) {
  lastNumber += 4;
  table().push_back(Entry{lastNumber, key});
  return reinterpret_cast<HUSKEY>(lastNumber);
}

// The pointer leads into the vector: a later addHandle or removeHandle may move the entries, so it
// must not be kept across them.
OpenKey* findHandle(HUSKEY handle) {
  const std::uintptr_t number = reinterpret_cast<std::uintptr_t>(handle);
  for (Entry& entry : table())
    if (entry.number == number) return &entry.key;
  return nullptr;
}

bool removeHandle(HUSKEY handle) {
  const std::uintptr_t number = reinterpret_cast<std::uintptr_t>(handle);
  auto& entries = table();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->number == number) {
      entries.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace registry
