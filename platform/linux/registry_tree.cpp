#include "platform/linux/registry_tree.h"

#include "platform/linux/registry_text.h"

namespace registry {

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    std::size_t cut = path.find('\\');
    std::string_view name = path.substr(0, cut);
    if (!name.empty()) names.push_back(name);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return names;
}

namespace {

// The name of an entry of a list: a value, or a subkey.
const std::string& nameOf(const Value& value) {
  return value.name;
}
const std::string& nameOf(const std::unique_ptr<Key>& subkey) {
  return subkey->name;
}

// Below this many entries a list is searched from its start: the index would
// cost more than it saves. Such a list has no gaps.
constexpr std::size_t indexedFrom = 16;

// Puts position into the index by the hash of its entry's name (open
// addressing, the next free slot after the hashed one).
void insert(NameIndex& index, std::size_t hash, std::size_t position) {
  const std::size_t mask = index.slots.size() - 1;
  std::size_t slot = hash & mask;
  while (index.slots[slot] != 0) slot = (slot + 1) & mask;
  index.slots[slot] = static_cast<std::uint32_t>(position + 1);
}

// Brings the index up to the list: entries appended since are added, and it
// is built anew (without the slots of deleted entries) when it is more than
// half full. Gaps and deleted slots together stay below half the slots, so
// a search always meets a free slot.
template <typename Entry>
void update(NameIndex& index, const std::vector<Entry>& list) {
  if (list.size() * 2 > index.slots.size()) {
    std::size_t size = 64;
    while (size < list.size() * 2 + 2) size *= 2;
    index.slots.assign(size, 0);
    index.covered = 0;
    index.gaps = 0;
  }
  for (; index.covered < list.size(); ++index.covered) {
    if (isGap(list[index.covered]))
      ++index.gaps;
    else
      insert(index, nameHash(nameOf(list[index.covered])), index.covered);
  }
}

// The key's index of one of its lists, made when first needed.
NameIndex& indexOf(Key& key, NameIndex KeyIndexes::*which) {
  if (!key.indexes.made) key.indexes.made = std::make_unique<KeyIndexes>();
  return (*key.indexes.made).*which;
}

// The index's slot for the entry of that name, or the free slot that ends the
// search.
template <typename Entry>
std::size_t slotOf(const NameIndex& index, const std::vector<Entry>& list, std::string_view name) {
  const std::size_t mask = index.slots.size() - 1;
  std::size_t slot = nameHash(name) & mask;
  for (; index.slots[slot] != 0; slot = (slot + 1) & mask)
    if (index.slots[slot] != removedSlot && sameName(nameOf(list[index.slots[slot] - 1]), name))
      break;
  return slot;
}

template <typename Entry>
Entry* find(Key& key, NameIndex KeyIndexes::*which, std::vector<Entry>& list,
            std::string_view name) {
  if (list.size() < indexedFrom) {
    for (Entry& entry : list)
      if (!isGap(entry) && sameName(nameOf(entry), name)) return &entry;
    return nullptr;
  }
  NameIndex& index = indexOf(key, which);
  update(index, list);
  const std::uint32_t found = index.slots[slotOf(index, list, name)];
  return found != 0 ? &list[found - 1] : nullptr;
}

void makeGap(Value& value) {
  value.removed = true;
  std::string().swap(value.name);
  std::string().swap(value.data);
}
void makeGap(std::unique_ptr<Key>& subkey) {
  subkey.reset();
}

// Removes the entry, which find has just found. From a short list it is
// erased at once; from a long one it leaves a gap, and the gaps are closed up
// when they are as many as the entries left (the index is then made again
// when next needed).
template <typename Entry>
void erase(Key& key, NameIndex KeyIndexes::*which, std::vector<Entry>& list, Entry* entry) {
  if (list.size() < indexedFrom) {
    list.erase(list.begin() + (entry - list.data()));
    if (key.indexes.made) {
      NameIndex& index = (*key.indexes.made).*which;
      index.slots.clear();
      index.covered = 0;
      index.gaps = 0;
    }
    return;
  }
  NameIndex& index = indexOf(key, which);
  index.slots[slotOf(index, list, nameOf(*entry))] = removedSlot;
  makeGap(*entry);
  if (++index.gaps * 2 <= list.size()) return;
  std::erase_if(list, [](const Entry& e) { return isGap(e); });
  index.slots.clear();
  index.covered = 0;
  index.gaps = 0;
}

}  // namespace

// The subkey of that name directly below key, or nullptr.
static Key* findSubkey(Key& key, std::string_view name) {
  std::unique_ptr<Key>* found = find(key, &KeyIndexes::subkeys, key.subkeys, name);
  return found != nullptr ? found->get() : nullptr;
}

Key& createSubkey(Key& key, std::string_view name) {
  if (Key* found = findSubkey(key, name)) return *found;
  key.subkeys.push_back(std::make_unique<Key>(Key{std::string(name), {}, {}}));
  return *key.subkeys.back();
}

Key* findKey(Key& from, std::string_view path) {
  Key* key = &from;
  for (std::string_view name : splitPath(path)) {
    key = findSubkey(*key, name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

Key& createKey(Key& from, std::string_view path) {
  Key* key = &from;
  for (std::string_view name : splitPath(path)) key = &createSubkey(*key, name);
  return *key;
}

bool deleteKey(Key& from, std::string_view path) {
  std::vector<std::string_view> names = splitPath(path);
  if (names.empty()) return false;
  Key* parent = &from;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    parent = findSubkey(*parent, names[i]);
    if (parent == nullptr) return false;
  }
  std::unique_ptr<Key>* key = find(*parent, &KeyIndexes::subkeys, parent->subkeys, names.back());
  if (key == nullptr) return false;
  erase(*parent, &KeyIndexes::subkeys, parent->subkeys, key);
  return true;
}

Value* findValue(Key& key, std::string_view name) {
  return find(key, &KeyIndexes::values, key.values, name);
}

void setValue(Key& key, std::string_view name, std::uint32_t type, std::string_view data) {
  if (Value* value = findValue(key, name)) {
    value->type = type;
    value->data.assign(data);
    return;
  }
  key.values.push_back(Value{std::string(name), type, std::string(data)});
}

void setValue(Key& key, Value&& value) {
  if (Value* found = findValue(key, value.name)) {
    found->type = value.type;
    found->data = std::move(value.data);
    return;
  }
  key.values.push_back(std::move(value));
}

bool deleteValue(Key& key, std::string_view name) {
  Value* value = findValue(key, name);
  if (value == nullptr) return false;
  erase(key, &KeyIndexes::values, key.values, value);
  return true;
}

}  // namespace registry
