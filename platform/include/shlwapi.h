// Declarations of the SHLWAPI registry functions for the Linux build; on
// Windows the programs include the system's own <shlwapi.h> instead.
#pragma once

#include <windows.h>

typedef struct HUSKEY__* HUSKEY;
typedef HUSKEY* PHUSKEY;

// Which hive a write goes to (dwFlags of SHRegCreateUSKeyA and SHRegWriteUSValueA).
#define SHREGSET_HKCU 0x00000001u
#define SHREGSET_FORCE_HKCU 0x00000002u
#define SHREGSET_HKLM 0x00000004u
#define SHREGSET_FORCE_HKLM 0x00000008u
#define SHREGSET_DEFAULT (SHREGSET_FORCE_HKCU | SHREGSET_HKLM)

// Which hive a value delete reaches.
typedef enum {
  SHREGDEL_DEFAULT = 0x00000000,
  SHREGDEL_HKCU = 0x00000001,
  SHREGDEL_HKLM = 0x00000010,
  SHREGDEL_BOTH = 0x00000011
} SHREGDEL_FLAGS;

extern "C" {

LSTATUS WINAPI SHRegCreateUSKeyA(LPCSTR pszPath, REGSAM samDesired, HUSKEY hRelativeUSKey,
                                 PHUSKEY phNewUSKey, DWORD dwFlags);
LSTATUS WINAPI SHRegOpenUSKeyA(LPCSTR pszPath, REGSAM samDesired, HUSKEY hRelativeUSKey,
                               PHUSKEY phNewUSKey, BOOL fIgnoreHKCU);
LSTATUS WINAPI SHRegWriteUSValueA(HUSKEY hUSKey, LPCSTR pszValue, DWORD dwType, const void* pvData,
                                  DWORD cbData, DWORD dwFlags);
LSTATUS WINAPI SHRegDeleteUSValueA(HUSKEY hUSKey, LPCSTR pszValue, SHREGDEL_FLAGS delRegFlags);
LSTATUS WINAPI SHRegQueryUSValueA(HUSKEY hUSKey, LPCSTR pszValue, DWORD* pdwType, void* pvData,
                                  DWORD* pcbData, BOOL fIgnoreHKCU, void* pvDefaultData,
                                  DWORD dwDefaultDataSize);
LSTATUS WINAPI SHRegGetUSValueA(LPCSTR pszSubKey, LPCSTR pszValue, DWORD* pdwType, void* pvData,
                                DWORD* pcbData, BOOL fIgnoreHKCU, void* pvDefaultData,
                                DWORD dwDefaultDataSize);
LSTATUS WINAPI SHRegCloseUSKey(HUSKEY hUSKey);
LSTATUS WINAPI SHDeleteKeyA(HKEY hkey, LPCSTR pszSubKey);

}  // extern "C"
