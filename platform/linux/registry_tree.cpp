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

static Key* findSubkey(Key& key, std::string_view name) {
  for (Key& subkey : key.subkeys)
    if (sameName(subkey.name, name)) return &subkey;
  return nullptr;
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
  for (std::string_view name : splitPath(path)) {
    Key* next = findSubkey(*key, name);
    if (next == nullptr) {
      key->subkeys.push_back(Key{std::string(name), {}, {}});
      next = &key->subkeys.back();
    }
    key = next;
  }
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
  for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
    if (sameName(it->name, names.back())) {
      parent->subkeys.erase(it);
      return true;
    }
  }
  return false;
}

Value* findValue(Key& key, std::string_view name) {
  for (Value& value : key.values)
    if (sameName(value.name, name)) return &value;
  return nullptr;
}

void setValue(Key& key, std::string_view name, std::uint32_t type, std::string_view data) {
  if (Value* value = findValue(key, name)) {
    value->type = type;
    value->data.assign(data);
    return;
  }
  key.values.push_back(Value{std::string(name), type, std::string(data)});
}

bool deleteValue(Key& key, std::string_view name) {
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (sameName(it->name, name)) {
      key.values.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace registry
