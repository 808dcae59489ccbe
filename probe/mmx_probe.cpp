// mmx_probe: asks the processor whether it implements MMX and says so in a box.
#include <windows.h>

#include "probe/mmx_supported.h"
#include "runtime/program_frame.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();

  if (mmxSupported())
    MessageBoxA(nullptr, mmxPresentText, cpuidResultCaption, MB_OK | MB_ICONINFORMATION);
  else
    MessageBoxA(nullptr, mmxMissingText, cpuidResultCaption, MB_OK | MB_ICONERROR);

  ExitProcess(0);
}
