#include "platform/linux/registry_operations.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/registry_files.h"
#include "platform/linux/registry_handles.h"

namespace registry {

namespace {

// Rights that change a key. A read-only hive grants none of them.
constexpr REGSAM writeRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

constexpr Hive bothHives[] = {Hive::CurrentUser, Hive::LocalMachine};

bool holds(const OpenKey& key, Hive hive) {
  return hive == Hive::CurrentUser ? key.inCurrentUser : key.inLocalMachine;
}

// A line break or other control character could not stand in the hive file.
bool validName(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// The path below the hive's root: the relative handle's path and then path,
// the names joined by single backslashes. A name longer than a key name may
// be is refused as Windows refuses it.
LSTATUS fullPath(HUSKEY relative, const char* path, std::string& full) {
  std::string joined;
  if (relative != nullptr) {
    const OpenKey* base = findHandle(relative);
    if (base == nullptr) return ERROR_INVALID_HANDLE;
    joined = base->path + '\\';
  }
  joined += path != nullptr ? path : "";
  full.clear();
  for (std::string_view name : splitPath(joined)) {
    if (!validName(name) || name.size() > longestKeyName) return ERROR_INVALID_PARAMETER;
    if (!full.empty()) full += '\\';
    full += name;
  }
  return ERROR_SUCCESS;
}

// Which of the two hives hold the key at path, among those asked for.
LSTATUS findInHives(const std::string& path, bool inCurrentUser, bool inLocalMachine,
                    OpenKey& key) {
  key.inCurrentUser = key.inLocalMachine = false;
  for (Hive hive : bothHives) {
    if (!(hive == Hive::CurrentUser ? inCurrentUser : inLocalMachine)) continue;
    Key* root = nullptr;
    LSTATUS result = loadHive(hive, root);
    if (result != ERROR_SUCCESS) return result;
    if (findKey(*root, path) != nullptr)
      (hive == Hive::CurrentUser ? key.inCurrentUser : key.inLocalMachine) = true;
  }
  return key.inCurrentUser || key.inLocalMachine ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The value through the key: under HKEY_CURRENT_USER first unless ignored,
// then under HKEY_LOCAL_MACHINE, each only where the key belongs to it.
LSTATUS lookUpValue(const OpenKey& key, const char* name, bool ignoreCurrentUser,
                    std::optional<Value>& found) {
  bool keyLeft = false;
  for (Hive hive : bothHives) {
    if (!holds(key, hive) || (hive == Hive::CurrentUser && ignoreCurrentUser)) continue;
    Key* root = nullptr;
    LSTATUS result = loadHive(hive, root);
    if (result != ERROR_SUCCESS) return result;
    Key* where = findKey(*root, key.path);
    if (where == nullptr) continue;
    keyLeft = true;
    if (Value* value = findValue(*where, name != nullptr ? name : "")) {
      found = *value;
      return ERROR_SUCCESS;
    }
  }
  return keyLeft || !(key.inCurrentUser || key.inLocalMachine) ? ERROR_FILE_NOT_FOUND
                                                               : ERROR_KEY_DELETED;
}

// Hands the data over as RegQueryValueEx does: the type, and the data when
// the caller's size word leaves room for it; otherwise ERROR_MORE_DATA, the
// size needed in the size word and the buffer untouched.
LSTATUS deliver(const std::uint32_t* type, const std::string& bytes, DWORD* typeOut, void* data,
                DWORD* size) {
  const DWORD needed = static_cast<DWORD>(bytes.size());
  if (typeOut != nullptr && type != nullptr) *typeOut = *type;
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), needed);
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

// The end of a query or get: the value found, or else the caller's default
// data when there is any (its type is what the caller's type word says).
LSTATUS answerRead(LSTATUS result, const std::optional<Value>& found, DWORD* type, void* data,
                   DWORD* size, const void* defaultData, DWORD defaultSize) {
  if (result == ERROR_SUCCESS) return deliver(&found->type, found->data, type, data, size);
  if (defaultData != nullptr && defaultSize != 0)
    return deliver(nullptr, std::string(static_cast<const char*>(defaultData), defaultSize), type,
                   data, size);
  return result;
}

}  // namespace

LSTATUS createUserKey(const char* path, REGSAM access, HUSKEY relative, DWORD flags, HUSKEY& made) {
  std::string full;
  LSTATUS result = fullPath(relative, path, full);
  if (result != ERROR_SUCCESS) return result;
  // No key lies deeper than a registry tree goes; the hive file could not
  // hold it.
  if (splitPath(full).size() > deepestKey) return ERROR_INVALID_PARAMETER;
  OpenKey key{full, access, (flags & (SHREGSET_HKCU | SHREGSET_FORCE_HKCU)) != 0,
              (flags & (SHREGSET_HKLM | SHREGSET_FORCE_HKLM)) != 0};
  if (!key.inCurrentUser && !key.inLocalMachine) return ERROR_INVALID_PARAMETER;

  for (Hive hive : bothHives) {
    if (!holds(key, hive)) continue;
    if ((access & writeRights) != 0 && hiveReadOnly(hive)) return refuseReadOnly(hive);
    result = changeHive(hive, [&](Key& root, bool& changed) {
      if (findKey(root, full) == nullptr) {
        createKey(root, full);
        changed = true;
      }
      return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return result;
  }
  made = addHandle(key);
  return ERROR_SUCCESS;
}

LSTATUS openUserKey(const char* path, REGSAM access, HUSKEY relative, bool ignoreCurrentUser,
                    HUSKEY& made) {
  std::string full;
  LSTATUS result = fullPath(relative, path, full);
  if (result != ERROR_SUCCESS) return result;
  bool inCurrentUser = !ignoreCurrentUser, inLocalMachine = true;
  if (relative != nullptr) {
    const OpenKey* base = findHandle(relative);
    inCurrentUser = inCurrentUser && base->inCurrentUser;
    inLocalMachine = base->inLocalMachine;
  }
  OpenKey key{full, access, false, false};
  result = findInHives(full, inCurrentUser, inLocalMachine, key);
  if (result != ERROR_SUCCESS) return result;
  if ((access & writeRights) != 0)
    for (Hive hive : bothHives)
      if (holds(key, hive) && hiveReadOnly(hive)) return refuseReadOnly(hive);
  made = addHandle(key);
  return ERROR_SUCCESS;
}

LSTATUS writeUserValue(HUSKEY handle, const char* name, DWORD type, const void* data, DWORD size,
                       DWORD flags) {
  const OpenKey* key = findHandle(handle);
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const std::string valueName = name != nullptr ? name : "";
  if (!validName(valueName) || valueName.size() > longestValueName ||
      (data == nullptr && size != 0))
    return ERROR_INVALID_PARAMETER;
  const std::string bytes(static_cast<const char*>(data), data != nullptr ? size : 0);
  const bool toCurrentUser = (flags & (SHREGSET_HKCU | SHREGSET_FORCE_HKCU)) != 0;
  const bool toLocalMachine = (flags & (SHREGSET_HKLM | SHREGSET_FORCE_HKLM)) != 0;
  if (!toCurrentUser && !toLocalMachine) return ERROR_INVALID_PARAMETER;

  for (Hive hive : bothHives) {
    if (!(hive == Hive::CurrentUser ? toCurrentUser : toLocalMachine)) continue;
    // Without the FORCE flag a value that is already there stays as it is.
    const bool overwrite =
        (flags & (hive == Hive::CurrentUser ? SHREGSET_FORCE_HKCU : SHREGSET_FORCE_HKLM)) != 0;
    const bool held = holds(*key, hive);
    const std::string path = key->path;
    LSTATUS result = changeHive(hive, [&](Key& root, bool& changed) {
      Key* where = findKey(root, path);
      if (where == nullptr) {
        if (held) return ERROR_KEY_DELETED;
        where = &createKey(root, path);  // a hive the handle was not opened in
        changed = true;
      }
      const Value* value = findValue(*where, valueName);
      if (value != nullptr && (!overwrite || (value->type == type && value->data == bytes)))
        return ERROR_SUCCESS;
      setValue(*where, valueName, type, bytes);
      changed = true;
      return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}

LSTATUS deleteUserValue(HUSKEY handle, const char* name, DWORD flags) {
  const OpenKey* key = findHandle(handle);
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if ((flags & ~static_cast<DWORD>(SHREGDEL_BOTH)) != 0) return ERROR_INVALID_PARAMETER;
  const std::string valueName = name != nullptr ? name : "";
  const OpenKey target = *key;

  // Only in the hives the handle stands for, as its reads: a handle opened
  // ignoring HKEY_CURRENT_USER deletes nothing there.
  auto deleteIn = [&](Hive hive) -> LSTATUS {
    if (!holds(target, hive)) return ERROR_FILE_NOT_FOUND;
    return changeHive(hive, [&](Key& root, bool& changed) {
      Key* where = findKey(root, target.path);
      if (where == nullptr) return ERROR_KEY_DELETED;
      if (!deleteValue(*where, valueName)) return ERROR_FILE_NOT_FOUND;
      changed = true;
      return ERROR_SUCCESS;
    });
  };
  auto missing = [](LSTATUS result) {
    return result == ERROR_FILE_NOT_FOUND || result == ERROR_KEY_DELETED;
  };

  switch (flags) {
    case SHREGDEL_HKCU:
      return deleteIn(Hive::CurrentUser);
    case SHREGDEL_HKLM:
      return deleteIn(Hive::LocalMachine);
    case SHREGDEL_DEFAULT: {
      // From HKEY_CURRENT_USER, or where it is not there, from HKEY_LOCAL_MACHINE.
      LSTATUS result = deleteIn(Hive::CurrentUser);
      return missing(result) ? deleteIn(Hive::LocalMachine) : result;
    }
    default: {
      LSTATUS fromUser = deleteIn(Hive::CurrentUser);
      LSTATUS fromMachine = deleteIn(Hive::LocalMachine);
      if (!missing(fromUser) && fromUser != ERROR_SUCCESS) return fromUser;
      if (!missing(fromMachine) && fromMachine != ERROR_SUCCESS) return fromMachine;
      return fromUser == ERROR_SUCCESS || fromMachine == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                       : ERROR_FILE_NOT_FOUND;
    }
  }
}

LSTATUS queryUserValue(HUSKEY handle, const char* name, DWORD* type, void* data, DWORD* size,
                       bool ignoreCurrentUser, const void* defaultData, DWORD defaultSize) {
  const OpenKey* key = findHandle(handle);
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::optional<Value> found;
  LSTATUS result = lookUpValue(*key, name, ignoreCurrentUser, found);
  return answerRead(result, found, type, data, size, defaultData, defaultSize);
}

LSTATUS getUserValue(const char* path, const char* name, DWORD* type, void* data, DWORD* size,
                     bool ignoreCurrentUser, const void* defaultData, DWORD defaultSize) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::string full;
  LSTATUS result = fullPath(nullptr, path, full);
  std::optional<Value> found;
  if (result == ERROR_SUCCESS) {
    OpenKey key{full, KEY_QUERY_VALUE, false, false};
    result = findInHives(full, !ignoreCurrentUser, true, key);
    if (result == ERROR_SUCCESS) result = lookUpValue(key, name, ignoreCurrentUser, found);
  }
  return answerRead(result, found, type, data, size, defaultData, defaultSize);
}

LSTATUS closeUserKey(HUSKEY handle) {
  return removeHandle(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS deleteKeyTree(HKEY root, const char* path) {
  Hive hive;
  if (root == HKEY_LOCAL_MACHINE)
    hive = Hive::LocalMachine;
  else if (root == HKEY_CURRENT_USER)
    hive = Hive::CurrentUser;
  else
    return ERROR_INVALID_HANDLE;  // the stand-in hands out no HKEY of its own
  std::string full;
  LSTATUS result = fullPath(nullptr, path, full);
  if (result != ERROR_SUCCESS) return result;
  if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive's root is never deleted
  return changeHive(hive, [&](Key& tree, bool& changed) {
    if (!deleteKey(tree, full)) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace registry
