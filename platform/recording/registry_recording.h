// The SHLWAPI registry functions of the recording stand-in: every call is
// recorded with its exact arguments — texts and written data as bytes, flags
// and handles as numbers, output arguments as addresses — and answered as the
// registry script says. recording::reset() restores the script's defaults.
#pragma once

#include <windows.h>
#include <shlwapi.h>

#include <string>

namespace recording {

struct RegistryScript {
  // Create and open: on ERROR_SUCCESS, handleGiven is stored through
  // phNewUSKey; on any other answer nothing is stored.
  LSTATUS createResult;
  LSTATUS openResult;
  HUSKEY handleGiven;
  LSTATUS writeResult;
  LSTATUS deleteValueResult;
  LSTATUS closeResult;
  LSTATUS deleteKeyResult;
  // Query and get: on ERROR_SUCCESS the value below is handed over as Windows
  // hands it (the type; the data when the caller's size word leaves room,
  // else ERROR_MORE_DATA and the size needed); on any other answer the output
  // arguments are left as they were.
  LSTATUS readResult;
  DWORD valueType;
  std::string valueData;  // the exact bytes, a text's NUL included where it has one
};

RegistryScript& registryScript();
// Defaults: every call succeeds, handles 0x5A0, and the value read is the
// text "55041-123-4567890-12345" with its NUL.
void resetRegistryScript();

}  // namespace recording
