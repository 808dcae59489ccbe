// reg_edit: walks one registry key under HKEY_LOCAL_MACHINE through its life —
// created and filled with three values, trimmed by one value and closed, then
// deleted — and stops on a box after each stage so that the registry can be
// looked at in between. No result is examined: the boxes come in the same
// order whatever the registry calls did.
#include <windows.h>
#include <shlwapi.h>

#include "runtime/program_frame.h"

static const char keyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ejemplos";

// Every right on the key, and SYNCHRONIZE besides (0x1F003F).
static const REGSAM keyAccess = KEY_ALL_ACCESS | SYNCHRONIZE;

static HUSKEY keyHandle;

// The value table, one row per value, held as three parallel lists.
static const char textName1[] = "Texto 1";
static const char textName2[] = "Texto 2";
static const char numberName1[] = "N\xFAmero 1";  // 0xFA: ú in Windows-1252
static const char textData1[] = "Hola programadores";
static const char textData2[] = "TOV es mi favorito";
// 0x01020304 as it lies in memory, little-endian; the literal's own zero byte
// ends it, which is where the length measure stops.
static const char numberData1[] = "\x04\x03\x02\x01";

static const char* const valueNames[] = {textName1, textName2, numberName1};
static const char* const valueData[] = {textData1, textData2, numberData1};
static const DWORD valueTypes[] = {REG_SZ, REG_SZ, REG_DWORD};
static const int valueCount = 3;
static const int deletedRow = 1;  // "Texto 2"

static const char stageText1[] = "Creaci\xF3n y asignaci\xF3n finalizadas";  // 0xF3: ó
static const char stageText2[] = "Eliminaci\xF3n de 1 VALOR terminada";
static const char stageText3[] = "Eliminaci\xF3n de 1 SUBCLAVE terminada";
static const char stageCaption1[] = "R_317q - Resultado 1";
static const char stageCaption2[] = "R_317q - Resultado 2";
static const char stageCaption3[] = "R_317q - Resultado 3";

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();

  SHRegCreateUSKeyA(keyPath, keyAccess, nullptr, &keyHandle, SHREGSET_HKLM);
  for (int row = 0; row < valueCount; ++row) {
    // The same measure for every row: the bytes before the first zero byte,
    // so the texts go in without their terminator.
    DWORD size = lstrlenA(valueData[row]);
    SHRegWriteUSValueA(keyHandle, valueNames[row], valueTypes[row], valueData[row], size,
                       SHREGSET_HKLM);
  }
  MessageBoxA(nullptr, stageText1, stageCaption1, MB_OK | MB_ICONINFORMATION);

  SHRegDeleteUSValueA(keyHandle, valueNames[deletedRow], SHREGDEL_HKLM);
  SHRegCloseUSKey(keyHandle);
  MessageBoxA(nullptr, stageText2, stageCaption2, MB_OK | MB_ICONINFORMATION);

  // By path: the handle is already closed.
  SHDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath);
  MessageBoxA(nullptr, stageText3, stageCaption3, MB_OK | MB_ICONINFORMATION);

  ExitProcess(0);
}
