// Test-only program: raises a failure from a nested call, as a library
// routine would, and must end in the unhandled-failure box with exit code 0.
#include <windows.h>

#include "runtime/program_frame.h"

[[gnu::noinline]] static void failingRoutine() {
  raiseFailure(NullPointer);
  MessageBoxA(nullptr, "the failing routine went on", "raise_program", 0);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();
  failingRoutine();
  MessageBoxA(nullptr, "the body went on", "raise_program", 0);
  ExitProcess(3);
}
