// What the SHLWAPI registry functions do, without their trace. Each answers
// with a Windows result code and writes to its output arguments only where
// Windows does. shlwapi_registry.cpp holds the functions themselves.
#pragma once

#include <windows.h>
#include <shlwapi.h>

namespace registry {

LSTATUS createUserKey(const char* path, REGSAM access, HUSKEY relative, DWORD flags, HUSKEY& made);
LSTATUS openUserKey(const char* path, REGSAM access, HUSKEY relative, bool ignoreCurrentUser,
                    HUSKEY& made);
LSTATUS writeUserValue(HUSKEY handle, const char* name, DWORD type, const void* data, DWORD size,
                       DWORD flags);
LSTATUS deleteUserValue(HUSKEY handle, const char* name, DWORD flags);
LSTATUS queryUserValue(HUSKEY handle, const char* name, DWORD* type, void* data, DWORD* size,
                       bool ignoreCurrentUser, const void* defaultData, DWORD defaultSize);
LSTATUS getUserValue(const char* path, const char* name, DWORD* type, void* data, DWORD* size,
                     bool ignoreCurrentUser, const void* defaultData, DWORD defaultSize);
LSTATUS closeUserKey(HUSKEY handle);
LSTATUS deleteKeyTree(HKEY root, const char* path);

}  // namespace registry
