// The text services for Linux: lstrlenA and wsprintfA.
#include <windows.h>

#include <cstdarg>

#include "platform/common/wsprintf_format.h"
#include "platform/linux/trace.h"

int WINAPI lstrlenA(LPCSTR lpString) {
  traceCall("lstrlenA");
  traceText("lpString", lpString);
  traceEnd();
  int length = 0;
  if (lpString != nullptr)  // Windows answers 0 for a null pointer
    while (lpString[length] != '\0') ++length;
  traceResult(length);
  return length;
}

// formatWsprintf gets this as a callback, and each text it hands over becomes one more argument on
// the call line.
static void traceArgument(const char* argument, void*) {
  traceText("%s", argument);
}

int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  traceCall("wsprintfA");
  tracePointer("lpOut", lpOut);
  traceText("lpFmt", lpFmt);
  va_list arguments;
  va_start(arguments, lpFmt);
  int written = formatWsprintf(lpOut, lpFmt, arguments, &traceArgument, nullptr);
  va_end(arguments);
  // Closed after the formatting and not before it, because traceArgument adds to the open line
  // while formatWsprintf runs.
  traceEnd();
  traceResultText(written, lpOut);
  return written;
}
