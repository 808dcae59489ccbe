// Test-only program: installs the frame and then makes a processor fault.
// The fault must end the process the platform's default way, without any box.
#include <windows.h>

#include <cstdint>

#include "runtime/program_frame.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();
  // An access violation: a write to the first page, which is never mapped.
  volatile std::uintptr_t nowhere = 16;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
  MessageBoxA(nullptr, "the fault was survived", "fault_program", 0);
  ExitProcess(0);
}
