// Process start for Linux: main plays the part of the Windows start-up code
// and calls the program's WinMain.
#include <windows.h>

int main() {
  // The programs take no command line: WinMain gets no instance handles and an
  // empty command line, as a program started without arguments would.
  static char emptyCommandLine[] = "";
  return WinMain(nullptr, nullptr, emptyCommandLine, 1 /* SW_SHOWNORMAL */);
}
