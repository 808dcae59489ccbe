// Test-only program: installs the frame and then makes a processor fault.
// The fault must end the process the platform's default way, without any box.
#include <windows.h>

#include "runtime/program_frame.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  MessageBoxA(nullptr, "the fault was survived", "fault_program", 0);
  ExitProcess(0);
}
