// The SHLWAPI registry functions for Linux, over the two hive files of
// registry_files.h. Each call is traced with its arguments (data as bytes) and
// its answer, with what it handed back.
#include <windows.h>
#include <shlwapi.h>

#include "platform/linux/registry_operations.h"
#include "platform/linux/trace.h"

using namespace registry;

// The answer of a create or open, with the handle it handed out.
static void traceNewHandle(LSTATUS result, HUSKEY made) {
  // A failed create or open has no handle to show: the operations set made in their last step, so
  // here it is still the nullptr the caller began with.
  if (result != ERROR_SUCCESS) {
    traceResultNamed(result, errorCodes);
    return;
  }
  traceResultWith(result, errorCodes);
  tracePointer("*phNewUSKey", made);
  traceResultEnd();
}

// The arguments a query and a get share, after the value's key and name.
static void traceReadArguments(const DWORD* pdwType, const void* pvData, const DWORD* pcbData,
                               BOOL fIgnoreHKCU, const void* pvDefaultData,
                               DWORD dwDefaultDataSize) {
  tracePointer("pdwType", pdwType);
  tracePointer("pvData", pvData);
  tracePointer("pcbData", pcbData);
  // The size word is read before the operation runs, because the operation overwrites it: going in
  // it is the room in the buffer, coming out the size of the data.
  if (pcbData != nullptr) traceSigned("*pcbData", *pcbData);
  traceNamed("fIgnoreHKCU", static_cast<std::uint64_t>(fIgnoreHKCU), truthValues);
  tracePointer("pvDefaultData", pvDefaultData);
  traceSigned("dwDefaultDataSize", dwDefaultDataSize);
  traceEnd();
}

// The answer of a query or get, with what reached the caller.
static void traceRead(LSTATUS result, const DWORD* type, const void* data, const DWORD* size) {
  // ERROR_MORE_DATA with a size word is traced like an answer, since the size needed has been
  // handed back. A 10-byte value read into a 4-byte buffer gives this code and *pcbData 10.
  if (result != ERROR_SUCCESS && !(result == ERROR_MORE_DATA && size != nullptr)) {
    traceResultNamed(result, errorCodes);
    return;
  }
  traceResultWith(result, errorCodes);
  // When the default data was the answer, deliver leaves the type word alone, so the type shown is
  // the one the caller had put there.
  if (result == ERROR_SUCCESS && type != nullptr) traceNamed("*pdwType", *type, registryTypes);
  if (size != nullptr) traceSigned("*pcbData", *size);
  // On success the size word holds the number of bytes copied, so just those are read back. After
  // ERROR_MORE_DATA it exceeds the buffer, and reading that many bytes would run past its end.
  if (result == ERROR_SUCCESS && data != nullptr && size != nullptr)
    traceBytes("*pvData", data, *size);
  traceResultEnd();
}

// The hives named in dwFlags each get the key if they lack it, and one handle stands for all of
// them. With no hive named the answer is ERROR_INVALID_PARAMETER; a key that already exists is a
// success.
LSTATUS WINAPI SHRegCreateUSKeyA(LPCSTR pszPath, REGSAM samDesired, HUSKEY hRelativeUSKey,
                                 PHUSKEY phNewUSKey, DWORD dwFlags) {
  traceCall("SHRegCreateUSKeyA");
  traceText("pszPath", pszPath);
  traceNamed("samDesired", samDesired, registryAccess);
  tracePointer("hRelativeUSKey", hRelativeUSKey);
  tracePointer("phNewUSKey", phNewUSKey);
  traceNamed("dwFlags", dwFlags, registrySetFlags);
  traceEnd();
  HUSKEY made = nullptr;
  // Checked before the operation, which would otherwise register a handle that the caller never
  // receives and so could not close.
  LSTATUS result = phNewUSKey == nullptr
                       ? ERROR_INVALID_PARAMETER
                       : createUserKey(pszPath, samDesired, hRelativeUSKey, dwFlags, made);
  // Written on success alone, so a failed call leaves the caller's variable as it was.
  if (result == ERROR_SUCCESS) *phNewUSKey = made;
  traceNewHandle(result, made);
  return result;
}

// One handle covers whichever hives hold the key, and it is enough that one does. A relative
// handle narrows the search to its own hives: below one opened without HKEY_CURRENT_USER, that
// hive is not searched even when fIgnoreHKCU is FALSE.
LSTATUS WINAPI SHRegOpenUSKeyA(LPCSTR pszPath, REGSAM samDesired, HUSKEY hRelativeUSKey,
                               PHUSKEY phNewUSKey, BOOL fIgnoreHKCU) {
  traceCall("SHRegOpenUSKeyA");
  traceText("pszPath", pszPath);
  traceNamed("samDesired", samDesired, registryAccess);
  tracePointer("hRelativeUSKey", hRelativeUSKey);
  tracePointer("phNewUSKey", phNewUSKey);
  traceNamed("fIgnoreHKCU", static_cast<std::uint64_t>(fIgnoreHKCU), truthValues);
  traceEnd();
  HUSKEY made = nullptr;
  LSTATUS result = phNewUSKey == nullptr ? ERROR_INVALID_PARAMETER
                                         : openUserKey(pszPath, samDesired, hRelativeUSKey,
                                                       fIgnoreHKCU != FALSE, made);
  if (result == ERROR_SUCCESS) *phNewUSKey = made;
  traceNewHandle(result, made);
  return result;
}

LSTATUS WINAPI SHRegWriteUSValueA(HUSKEY hUSKey, LPCSTR pszValue, DWORD dwType, const void* pvData,
                                  DWORD cbData, DWORD dwFlags) {
  traceCall("SHRegWriteUSValueA");
  tracePointer("hUSKey", hUSKey);
  traceText("pszValue", pszValue);
  traceNamed("dwType", dwType, registryTypes);
  // With a null pvData no bytes are traced, whatever cbData claims; writeUserValue refuses that
  // pair unless cbData is 0.
  traceBytes("pvData", pvData, pvData != nullptr ? cbData : 0);
  traceSigned("cbData", cbData);
  traceNamed("dwFlags", dwFlags, registrySetFlags);
  traceEnd();
  // HKEY_CURRENT_USER is handled before HKEY_LOCAL_MACHINE, so an error from the second hive
  // arrives after the step for the first has succeeded.
  LSTATUS result = writeUserValue(hUSKey, pszValue, dwType, pvData, cbData, dwFlags);
  traceResultNamed(result, errorCodes);
  return result;
}

LSTATUS WINAPI SHRegDeleteUSValueA(HUSKEY hUSKey, LPCSTR pszValue, SHREGDEL_FLAGS delRegFlags) {
  traceCall("SHRegDeleteUSValueA");
  tracePointer("hUSKey", hUSKey);
  traceText("pszValue", pszValue);
  traceNamed("delRegFlags", delRegFlags, registryDeleteFlags);
  traceEnd();
  LSTATUS result = deleteUserValue(hUSKey, pszValue, delRegFlags);
  traceResultNamed(result, errorCodes);
  return result;
}

LSTATUS WINAPI SHRegQueryUSValueA(HUSKEY hUSKey, LPCSTR pszValue, DWORD* pdwType, void* pvData,
                                  DWORD* pcbData, BOOL fIgnoreHKCU, void* pvDefaultData,
                                  DWORD dwDefaultDataSize) {
  traceCall("SHRegQueryUSValueA");
  tracePointer("hUSKey", hUSKey);
  traceText("pszValue", pszValue);
  traceReadArguments(pdwType, pvData, pcbData, fIgnoreHKCU, pvDefaultData, dwDefaultDataSize);
  // The default data stands in for a failed lookup, but not for a bad handle, a handle without
  // KEY_QUERY_VALUE or a buffer without a size word: these return their error before the lookup.
  LSTATUS result = queryUserValue(hUSKey, pszValue, pdwType, pvData, pcbData, fIgnoreHKCU != FALSE,
                                  pvDefaultData, dwDefaultDataSize);
  traceRead(result, pdwType, pvData, pcbData);
  return result;
}

LSTATUS WINAPI SHRegGetUSValueA(LPCSTR pszSubKey, LPCSTR pszValue, DWORD* pdwType, void* pvData,
                                DWORD* pcbData, BOOL fIgnoreHKCU, void* pvDefaultData,
                                DWORD dwDefaultDataSize) {
  traceCall("SHRegGetUSValueA");
  traceText("pszSubKey", pszSubKey);
  traceText("pszValue", pszValue);
  traceReadArguments(pdwType, pvData, pcbData, fIgnoreHKCU, pvDefaultData, dwDefaultDataSize);
  // No handle is made, so there is nothing to close. The default data also covers a path that is
  // refused or not found, as with a key name of 256 characters.
  LSTATUS result = getUserValue(pszSubKey, pszValue, pdwType, pvData, pcbData, fIgnoreHKCU != FALSE,
                                pvDefaultData, dwDefaultDataSize);
  traceRead(result, pdwType, pvData, pcbData);
  return result;
}

LSTATUS WINAPI SHRegCloseUSKey(HUSKEY hUSKey) {
  traceCall("SHRegCloseUSKey");
  tracePointer("hUSKey", hUSKey);
  traceEnd();
  LSTATUS result = closeUserKey(hUSKey);
  traceResultNamed(result, errorCodes);
  return result;
}

LSTATUS WINAPI SHDeleteKeyA(HKEY hkey, LPCSTR pszSubKey) {
  traceCall("SHDeleteKeyA");
  // HKEY is a pointer type, so its value is turned into a number to be looked up among the
  // predefined keys.
  traceNamed("hkey", reinterpret_cast<std::uintptr_t>(hkey), predefinedKeys);
  traceText("pszSubKey", pszSubKey);
  traceEnd();
  // Only the two hive roots are accepted as hkey. A path without names, such as null, "" or a lone
  // backslash, gives ERROR_ACCESS_DENIED, so a whole hive cannot be removed this way.
  LSTATUS result = deleteKeyTree(hkey, pszSubKey);
  traceResultNamed(result, errorCodes);
  return result;
}
