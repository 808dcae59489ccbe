#include "platform/recording/window_recording.h"

#include <strings.h>

#include "platform/recording/recording.h"

namespace recording {

static WindowScript windows;
// The lookups so far in this run, and what the latest one found. A program
// run in a fresh process counts in its own copy, from the value reset() left.
static std::size_t lookups = 0;
static WindowPresence found = WindowPresence::Absent;

WindowScript& windowScript() {
  return windows;
}

void resetWindows() {
  windows.perLookup.clear();
  windows.afterwards = WindowPresence::Absent;
  windows.secondWindow = WindowPresence::Absent;
  windows.whileMessageSent = nullptr;
  lookups = 0;
  found = WindowPresence::Absent;
}

// Class names compare without regard to case, as Windows compares them.
static bool sameClass(const char* a, const char* b) {
  return a != nullptr && strcasecmp(a, b) == 0;
}

}  // namespace recording

using namespace recording;

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  Call& call = record("FindWindowA");
  addText(call, lpClassName);
  addText(call, lpWindowName);
  found = lookups < windows.perLookup.size() ? windows.perLookup[lookups] : windows.afterwards;
  ++lookups;
  if (!sameClass(lpClassName, "Quillpad")) found = WindowPresence::Absent;
  return found == WindowPresence::Absent ? nullptr : recordedMainWindow;
}

HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass,
                          LPCSTR lpszWindow) {
  Call& call = record("FindWindowExA");
  addAddress(call, hWndParent);
  addAddress(call, hWndChildAfter);
  addText(call, lpszClass);
  addText(call, lpszWindow);
  const bool firstThere = found != WindowPresence::Absent;
  const bool secondThere = firstThere && windows.secondWindow != WindowPresence::Absent;
  // Searching on among the top-level windows past the first one.
  if (hWndParent == nullptr && hWndChildAfter == recordedMainWindow &&
      sameClass(lpszClass, "Quillpad"))
    return secondThere ? recordedSecondWindow : nullptr;
  if (hWndChildAfter != nullptr || !sameClass(lpszClass, "RichEdit20A")) return nullptr;
  if (hWndParent == recordedMainWindow && found == WindowPresence::Present)
    return recordedEditWindow;
  if (hWndParent == recordedSecondWindow && secondThere &&
      windows.secondWindow == WindowPresence::Present)
    return recordedSecondEditWindow;
  return nullptr;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Call& call = record("SendMessageA");
  addAddress(call, hWnd);
  addNumber(call, Msg);
  addNumber(call, wParam);
  const bool carriesText = Msg == WM_SETTEXT || Msg == EM_REPLACESEL;
  if (carriesText)
    addText(call, reinterpret_cast<const char*>(lParam));
  else
    addNumber(call, static_cast<std::uint64_t>(lParam));
  if (windows.whileMessageSent) windows.whileMessageSent();
  return Msg == WM_SETTEXT ? TRUE : 0;
}
