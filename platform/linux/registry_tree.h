// One hive in memory: a tree of keys, each with its values. Names keep the
// case they were created with and are found without regard to case. Keys and
// values keep the order they were added in, which is the order of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

struct Value {
  std::string name;  // Windows-1252; empty for the key's default value
  std::uint32_t type;
  std::string data;      // the exact bytes
  bool removed = false;  // a gap left by deleteValue (see Key)
};

// Where the names of a key's values or subkeys stand in their list, by a hash
// of the name folded to capitals, so that finding one among many costs the
// same as among a few (a hive may hold tens of thousands of sibling keys).
// Kept by the functions below; a short list is searched without it.
struct NameIndex {
  // Position + 1 in the list; 0 marks a free slot, `removedSlot` the slot of
  // an entry deleted since the index was made.
  std::vector<std::uint32_t> slots;
  std::size_t covered = 0;  // the first `covered` entries of the list are in it
  std::size_t gaps = 0;     // deleted entries still standing in the list
};
inline constexpr std::uint32_t removedSlot = 0xFFFFFFFFu;

// Both indexes of a key, made only for a key with many values or subkeys: a
// hive's keys are many and mostly small, and a small key stays small. A copy
// of a key starts without them; they are made again when needed.
struct KeyIndexes {
  NameIndex values;
  NameIndex subkeys;
};

class IndexesOfKey {
 public:
  IndexesOfKey() = default;
  IndexesOfKey(const IndexesOfKey&) {}
  IndexesOfKey& operator=(const IndexesOfKey&) {
    made.reset();
    return *this;
  }
  IndexesOfKey(IndexesOfKey&&) noexcept = default;
  IndexesOfKey& operator=(IndexesOfKey&&) noexcept = default;

  std::unique_ptr<KeyIndexes> made;
};

// A key's values and subkeys. Deleting one of many (a list that has an index)
// leaves a gap in its place — a value marked removed, a null subkey — and the
// gaps are closed up together once they are as many as the entries left: so
// deleting many siblings one by one costs in proportion to their number, not
// to its square (moving every later entry and building the index again at
// each delete). Code that walks these lists passes over the gaps (isGap).
struct Key {
  std::string name;  // Windows-1252
  std::vector<Value> values;
  // Each subkey on its own, so that a key with tens of thousands of them grows
  // its list without moving them all again and again.
  std::vector<std::unique_ptr<Key>> subkeys;
  IndexesOfKey indexes = {};
};

inline bool isGap(const Value& value) {
  return value.removed;
}
inline bool isGap(const std::unique_ptr<Key>& subkey) {
  return subkey == nullptr;
}

// The longest key name and value name Windows allows, in characters (bytes
// of Windows-1252): a name in a path is at most 255 characters long.
inline constexpr std::size_t longestKeyName = 255;
inline constexpr std::size_t longestValueName = 16383;

// A key path is its names joined by backslashes, relative to the key it is
// looked up from; empty names (a leading, doubled or trailing backslash) are
// passed over, so "" and "\\" name the key itself.
std::vector<std::string_view> splitPath(std::string_view path);

// The deepest a key may lie below its hive's root: 512 levels, as Windows
// documents for a registry tree. It also bounds the work on a hive read from
// a file: the recursion that writes and frees a tree, and the file written
// back, whose every [key] line names the whole path from the root.
inline constexpr std::size_t deepestKey = 512;

Key* findKey(Key& from, std::string_view path);
// Finds the key, creating it and every missing key on its way.
Key& createKey(Key& from, std::string_view path);
// The subkey of that name directly below key, made when it is missing.
Key& createSubkey(Key& key, std::string_view name);
// Removes the key with all its values and subkeys; false when it is missing.
// The key a path of no names stands for cannot be removed.
bool deleteKey(Key& from, std::string_view path);

Value* findValue(Key& key, std::string_view name);
// Adds the value, or replaces the type and data of the one of that name.
void setValue(Key& key, std::string_view name, std::uint32_t type, std::string_view data);
// The same, taking the value's bytes over instead of copying them.
void setValue(Key& key, Value&& value);
bool deleteValue(Key& key, std::string_view name);

}  // namespace registry
