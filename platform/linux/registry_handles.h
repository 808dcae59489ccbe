// The open HUSKEY handles of the process. A handle is a number from this
// table, never an address: a null, made-up or closed handle is simply not
// found, so calls through it fail without touching anything. Numbers are not
// reused within a process, so a closed handle stays invalid.
#pragma once

#include <windows.h>
#include <shlwapi.h>

#include <string>

namespace registry {

struct OpenKey {
  std::string path;    // from the hive's root, names joined by '\', Windows-1252
  REGSAM access;       // the rights asked for when it was opened
  bool inCurrentUser;  // the key under HKEY_CURRENT_USER belongs to the handle
  bool inLocalMachine;
};

HUSKEY addHandle(const OpenKey& key);
OpenKey* findHandle(HUSKEY handle);
bool removeHandle(HUSKEY handle);

}  // namespace registry
