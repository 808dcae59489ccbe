// Test-only program: raises a failure from deep down a chain of nested calls,
// each holding a large local area filled with a pattern, and must end in the
// unhandled-failure box with exit code 0. The box then runs on the stack those
// calls used: the raise must leave a stack the platform's services can run on
// (the pointer aligned as the platform requires, the body's frame base back),
// and nothing the box needs may lie in what was abandoned.
#include <windows.h>

#include "runtime/program_frame.h"

// Every call down ends in the raise: none of them returns.
[[noreturn, gnu::noinline]] static void descend(int levels) {
  volatile unsigned char area[4096];
  for (auto& byte : area) byte = 0xCC;
  if (levels == 0) raiseFailure(NullPointer);
  descend(levels - 1);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();
  descend(48);
}
