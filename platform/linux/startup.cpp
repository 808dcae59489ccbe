// Process start for Linux: main plays the part of the Windows start-up code
// and calls the program's WinMain.
#include <windows.h>

#include <csignal>

#include "platform/common/output.h"

int main() {
  // Standard descriptors the caller closed are taken by /dev/null before
  // anything else is opened, so that no hive, lock or socket is given their
  // numbers and written to as standard output or error.
  openClosedStandardDescriptors();
  // A write to a pipe whose reader is gone fails with EPIPE instead of
  // ending the process: the output is dropped and the program runs to its
  // end, as a Windows program whose console went away does.
  std::signal(SIGPIPE, SIG_IGN);

  // The programs take no command line: WinMain gets no instance handles and an
  // empty command line, as a program started without arguments would.
  static char emptyCommandLine[] = "";
  return WinMain(nullptr, nullptr, emptyCommandLine, 1 /* SW_SHOWNORMAL */);
}
