/*
 * Answers the SHLWAPI user-registry calls from a script instead of a real registry. Each service
 * function first logs its name and arguments through record() and the add helpers, then returns
 * the result the script holds for it, so calls scripted to fail are logged too. Create and open
 * share giveHandle for their output; query and get share addReadArguments and handOverValue. They
 * all read one static script, which a test changes through registryScript() and
 * resetRegistryScript() puts back. Nothing written or deleted here alters what a later read
 * returns.
 */
#include "platform/recording/registry_recording.h"

#include <cstdint>
#include <cstring>

#include "platform/recording/recording.h"

namespace recording {

// Zero-initialised until resetRegistryScript() runs: every result would be ERROR_SUCCESS (0), but
// the handle null and the value empty.
static RegistryScript registry;

RegistryScript& registryScript() {
  return registry;
}

void resetRegistryScript() {
  registry.createResult = ERROR_SUCCESS;
  registry.openResult = ERROR_SUCCESS;
  registry.handleGiven = reinterpret_cast<HUSKEY>(std::uintptr_t{0x5A0});
  registry.writeResult = ERROR_SUCCESS;
  registry.deleteValueResult = ERROR_SUCCESS;
  registry.closeResult = ERROR_SUCCESS;
  registry.deleteKeyResult = ERROR_SUCCESS;
  registry.readResult = ERROR_SUCCESS;
  registry.valueType = REG_SZ;
  // The length is given because the NUL belongs to the data: 23 characters and the NUL make 24
  // bytes. Without it, assign would stop before the NUL.
  registry.valueData.assign("55041-123-4567890-12345", 24);
}

// Handles are logged by value, so a test can compare them with handleGiven, 0x5A0 by default.
static void addHandle(Call& call, const void* handle) {
  addNumber(call, reinterpret_cast<std::uintptr_t>(handle));
}

static LSTATUS giveHandle(LSTATUS result, PHUSKEY phNewUSKey) {
  // With a null phNewUSKey the scripted result is still returned; only the store is left out.
  if (result == ERROR_SUCCESS && phNewUSKey != nullptr) *phNewUSKey = registry.handleGiven;
  return result;
}

// The arguments a query and a get share, after the value's key and name.
static void addReadArguments(Call& call, DWORD* pdwType, void* pvData, DWORD* pcbData,
                             BOOL fIgnoreHKCU, void* pvDefaultData, DWORD dwDefaultDataSize) {
  addAddress(call, pdwType);
  addAddress(call, pvData);
  addAddress(call, pcbData);
  // The cast keeps a BOOL of -1 at 0xFFFFFFFF; widened directly to 64 bits it would be
  // sign-extended.
  addNumber(call, static_cast<std::uint32_t>(fIgnoreHKCU));
  addAddress(call, pvDefaultData);
  addNumber(call, dwDefaultDataSize);
}

// The type is stored before the size is checked, so a caller whose buffer is too small still
// learns it. For the default 24-byte value, a size word of 10 becomes 24 and no data is copied; a
// null pvData gets the same 24 with ERROR_SUCCESS.
static LSTATUS handOverValue(DWORD* pdwType, void* pvData, DWORD* pcbData) {
  if (registry.readResult != ERROR_SUCCESS) return registry.readResult;
  const DWORD size = static_cast<DWORD>(registry.valueData.size());
  if (pdwType != nullptr) *pdwType = registry.valueType;
  if (pvData != nullptr) {
    if (pcbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (*pcbData < size) {
      *pcbData = size;
      return ERROR_MORE_DATA;
    }
    std::memcpy(pvData, registry.valueData.data(), size);
  }
  if (pcbData != nullptr) *pcbData = size;
  return ERROR_SUCCESS;
}

}  // namespace recording

using namespace recording;

LSTATUS WINAPI SHRegCreateUSKeyA(LPCSTR pszPath, REGSAM samDesired, HUSKEY hRelativeUSKey,
                                 PHUSKEY phNewUSKey, DWORD dwFlags) {
  Call& call = record("SHRegCreateUSKeyA");
  addText(call, pszPath);
  addNumber(call, samDesired);
  addHandle(call, hRelativeUSKey);
  addAddress(call, phNewUSKey);
  addNumber(call, dwFlags);
  return giveHandle(registry.createResult, phNewUSKey);
}

LSTATUS WINAPI SHRegOpenUSKeyA(LPCSTR pszPath, REGSAM samDesired, HUSKEY hRelativeUSKey,
                               PHUSKEY phNewUSKey, BOOL fIgnoreHKCU) {
  Call& call = record("SHRegOpenUSKeyA");
  addText(call, pszPath);
  addNumber(call, samDesired);
  addHandle(call, hRelativeUSKey);
  addAddress(call, phNewUSKey);
  addNumber(call, static_cast<std::uint32_t>(fIgnoreHKCU));
  return giveHandle(registry.openResult, phNewUSKey);
}

LSTATUS WINAPI SHRegWriteUSValueA(HUSKEY hUSKey, LPCSTR pszValue, DWORD dwType, const void* pvData,
                                  DWORD cbData, DWORD dwFlags) {
  Call& call = record("SHRegWriteUSValueA");
  addHandle(call, hUSKey);
  addText(call, pszValue);
  addNumber(call, dwType);
  // cbData bytes are read from pvData, so the buffer must hold that many. Null data is logged as a
  // null address, and the size is logged separately in either case.
  if (pvData != nullptr)
    addBytes(call, pvData, cbData);
  else
    addAddress(call, nullptr);
  addNumber(call, cbData);
  addNumber(call, dwFlags);
  return registry.writeResult;
}

LSTATUS WINAPI SHRegDeleteUSValueA(HUSKEY hUSKey, LPCSTR pszValue, SHREGDEL_FLAGS delRegFlags) {
  Call& call = record("SHRegDeleteUSValueA");
  addHandle(call, hUSKey);
  addText(call, pszValue);
  addNumber(call, static_cast<std::uint32_t>(delRegFlags));
  return registry.deleteValueResult;
}

LSTATUS WINAPI SHRegCloseUSKey(HUSKEY hUSKey) {
  addHandle(record("SHRegCloseUSKey"), hUSKey);
  return registry.closeResult;
}

LSTATUS WINAPI SHDeleteKeyA(HKEY hkey, LPCSTR pszSubKey) {
  Call& call = record("SHDeleteKeyA");
  addHandle(call, hkey);
  addText(call, pszSubKey);
  return registry.deleteKeyResult;
}

LSTATUS WINAPI SHRegQueryUSValueA(HUSKEY hUSKey, LPCSTR pszValue, DWORD* pdwType, void* pvData,
                                  DWORD* pcbData, BOOL fIgnoreHKCU, void* pvDefaultData,
                                  DWORD dwDefaultDataSize) {
  Call& call = record("SHRegQueryUSValueA");
  addHandle(call, hUSKey);
  addText(call, pszValue);
  // These six arguments after the two above fill all eight places of a Call.
  addReadArguments(call, pdwType, pvData, pcbData, fIgnoreHKCU, pvDefaultData, dwDefaultDataSize);
  return handOverValue(pdwType, pvData, pcbData);
}

LSTATUS WINAPI SHRegGetUSValueA(LPCSTR pszSubKey, LPCSTR pszValue, DWORD* pdwType, void* pvData,
                                DWORD* pcbData, BOOL fIgnoreHKCU, void* pvDefaultData,
                                DWORD dwDefaultDataSize) {
  Call& call = record("SHRegGetUSValueA");
  addText(call, pszSubKey);
  addText(call, pszValue);
  addReadArguments(call, pdwType, pvData, pcbData, fIgnoreHKCU, pvDefaultData, dwDefaultDataSize);
  return handOverValue(pdwType, pvData, pcbData);
}
