// frame_demo: the program frame at work. A routine three calls below the
// program body asks for a line buffer over an area too small to hold one; the
// line buffer raises OutOfRange, and the raise ends in the frame: every step
// still pending in the routine and in its callers is abandoned (none of the
// boxes below ever appears), the box "Unhandled exception error." is shown,
// and the process ends with exit code 0.
#include <windows.h>

#include "diag/line_buffer.h"
#include "runtime/program_frame.h"

static const char neverShownCaption[] = "frame_demo";

// Third call down. A line buffer needs an area of 16 bytes at least, and this
// one has 8: initLineBuffer raises OutOfRange and does not return.
[[gnu::noinline]] static void buildLine() {
  char area[8];
  char* line = initLineBuffer(sizeof area, area);
  MessageBoxA(nullptr, line, neverShownCaption, MB_OK);
}

// Second call down.
[[gnu::noinline]] static void prepareMessage() {
  buildLine();
  MessageBoxA(nullptr, "prepareMessage went on", neverShownCaption, MB_OK);
}

// First call down.
[[gnu::noinline]] static void runSteps() {
  prepareMessage();
  MessageBoxA(nullptr, "runSteps went on", neverShownCaption, MB_OK);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();

  runSteps();
  MessageBoxA(nullptr, "the program body went on", neverShownCaption, MB_OK);

  ExitProcess(0);
}
