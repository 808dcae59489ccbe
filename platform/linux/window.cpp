// The window services for Linux: FindWindowA, FindWindowExA and SendMessageA
// reach our debug-window viewer (tools/quillpad) over a local socket; see
// quillpad_link.h. The viewer plays the one window there is to find: a
// top-level window of class "Quillpad" with an edit child of class
// "RichEdit20A" (unless it runs without one).
//
// Every call reaches the viewer running at that moment, so a viewer started or
// ended while a program runs is seen at the program's next call (the
// connection to a viewer is kept between calls; one that fails is replaced by
// a fresh lookup, see quillpad_link.h). With no viewer to reach,
// the lookups answer NULL and a message is dropped (answer 0), as Windows
// answers for a window that is gone.
//
// SendMessageA carries the text messages the programs send, WM_SETTEXT and
// EM_REPLACESEL, and returns only once the viewer has applied them, as the
// Windows call returns once the window procedure has run. Other messages are
// not delivered and answer 0. A class given as an atom (a number below
// 0x10000 in place of a text) finds nothing.
//
// The programs' own warning, "Debug Window is Inactive", does not say where
// the window comes from on Linux: when a lookup finds no viewer to ask and
// standard error is a terminal, a person is told once there how to start one.
// Output going to a file or a pipe (scripts, tests) stays what the program
// itself makes.
#include <unistd.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/common/output.h"
#include "platform/common/quillpad_link.h"
#include "platform/linux/trace.h"

namespace {

bool isAtom(const char* name) {
  return name != nullptr && reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}

void traceName(const char* argument, const char* name) {
  if (isAtom(name))
    traceNumber(argument, reinterpret_cast<std::uintptr_t>(name));
  else
    traceText(argument, name);
}

// A request of this kind about the window hWnd (none for FindWindowA).
quillpad::Request requestAbout(std::uint32_t kind, HWND hWnd) {
  return quillpad::requestAbout(kind, reinterpret_cast<std::uintptr_t>(hWnd));
}

// noViewer is set when there was no viewer to ask.
HWND askForWindow(quillpad::Request request, const char* className, const char* windowName,
                  bool& noViewer) {
  std::int64_t answer = 0;
  noViewer = false;
  if (isAtom(className) || !quillpad::attachTexts(request, className, windowName)) return nullptr;
  if (!quillpad::ask(request, className, windowName, answer)) {
    noViewer = true;
    return nullptr;
  }
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(answer));
}

// The viewer is installed beside the programs (build/linux/bin). The packages
// keep the programs in lib/lowlevel-demos/ and start them, the viewer too,
// with the one command they put in bin/: that command is the one to give.
void tellOnceHowToStartTheViewer() {
  static bool told = false;
  if (told || isatty(2) != 1) return;
  told = true;
  put(standardError,
      "No debug window is open. To see this program's lines, start the viewer "
      "in another terminal:\n    ");
  static const char packagedFolder[] = "/lib/lowlevel-demos/";
  static const char launcher[] = "bin/lowlevel-demos";
  char self[4096];
  ssize_t folderEnd = readlink("/proc/self/exe", self, sizeof self);
  while (folderEnd > 0 && self[folderEnd - 1] != '/') --folderEnd;
  const std::size_t packagedLength = sizeof packagedFolder - 1;
  if (folderEnd >= static_cast<ssize_t>(packagedLength) &&
      std::memcmp(self + folderEnd - packagedLength, packagedFolder, packagedLength) == 0) {
    char command[sizeof self + sizeof launcher];
    const std::size_t topEnd = static_cast<std::size_t>(folderEnd) - packagedLength + 1;
    std::memcpy(command, self, topEnd);
    std::memcpy(command + topEnd, launcher, sizeof launcher);
    if (access(command, X_OK) == 0) {
      put(standardError, command, topEnd + sizeof launcher - 1);
      put(standardError, " quillpad\n");
      flush(standardError);
      return;
    }
  }
  if (folderEnd > 0) put(standardError, self, static_cast<std::size_t>(folderEnd));
  put(standardError, "quillpad\n");
  flush(standardError);
}

}  // namespace

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  traceCall("FindWindowA");
  traceName("lpClassName", lpClassName);
  traceText("lpWindowName", lpWindowName);
  traceEnd();

  bool noViewer = false;
  HWND found = askForWindow(requestAbout(quillpad::findWindow, nullptr), lpClassName, lpWindowName,
                            noViewer);

  traceResultHandle(found);
  if (noViewer) tellOnceHowToStartTheViewer();
  return found;
}

HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass,
                          LPCSTR lpszWindow) {
  traceCall("FindWindowExA");
  tracePointer("hWndParent", hWndParent);
  tracePointer("hWndChildAfter", hWndChildAfter);
  traceName("lpszClass", lpszClass);
  traceText("lpszWindow", lpszWindow);
  traceEnd();

  quillpad::Request request = requestAbout(quillpad::findChildWindow, hWndParent);
  request.after = reinterpret_cast<std::uintptr_t>(hWndChildAfter);
  bool noViewer = false;
  HWND found = askForWindow(request, lpszClass, lpszWindow, noViewer);

  traceResultHandle(found);
  return found;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  const bool carriesText = Msg == WM_SETTEXT || Msg == EM_REPLACESEL;
  const char* text = carriesText ? reinterpret_cast<const char*>(lParam) : nullptr;
  traceCall("SendMessageA");
  tracePointer("hWnd", hWnd);
  traceNamed("Msg", Msg, windowMessages);
  traceNumber("wParam", wParam);
  if (carriesText)
    traceText("lParam", text);
  else
    traceNumber("lParam", static_cast<std::uint64_t>(lParam));
  traceEnd();

  std::int64_t answer = 0;
  quillpad::Request request;
  if (hWnd == nullptr || !carriesText ||
      !quillpad::textMessage(request, reinterpret_cast<std::uintptr_t>(hWnd), Msg, wParam, text) ||
      !quillpad::ask(request, text, nullptr, answer))
    answer = 0;

  traceResult(answer);
  return static_cast<LRESULT>(answer);
}
