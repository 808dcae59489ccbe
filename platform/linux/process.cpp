// ExitProcess for Linux.
#include <windows.h>

#include <unistd.h>

#include "platform/common/output.h"
#include "platform/linux/trace.h"

void WINAPI ExitProcess(UINT uExitCode) {
  traceCall("ExitProcess");
  traceSigned("uExitCode", uExitCode);
  traceEnd();
  // _exit runs no exit handlers and flushes no buffers, so both channels must be emptied before
  // it.
  flush(standardOutput);
  flush(standardError);
  _exit(static_cast<int>(uExitCode));
}
