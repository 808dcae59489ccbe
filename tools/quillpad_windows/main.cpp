// quillpad.exe: the debug window of the MMX demos on Windows. Start it before
// mmx_logic or mmx_arith: they find its window by the class name "Quillpad",
// empty its rich-edit control and insert their lines into it.
//
// One window per desktop: started while one is open, it brings that one to
// the front and ends.
#include <windows.h>

#include "tools/quillpad_windows/commands.h"
#include "tools/quillpad_windows/main_window.h"

namespace {

void bringToFront(HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // Two starts at once must not both find no window and both open one: the
  // look-up and the creation are done holding this lock.
  // A start that ended while holding it leaves the lock abandoned, and the
  // wait hands it over all the same. Without the lock (a start stuck holding
  // it for ten seconds, or no lock at all) this one goes on unguarded, and
  // releases nothing it does not own.
  HANDLE starting = CreateMutexA(nullptr, FALSE, "Local\\Quillpad.Starting");
  const DWORD waited = starting != nullptr ? WaitForSingleObject(starting, 10000) : WAIT_FAILED;
  const bool holding = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  auto startDone = [starting, holding] {
    if (holding) ReleaseMutex(starting);
    if (starting != nullptr) CloseHandle(starting);
  };

  if (HWND open = FindWindowA(MainWindow::windowClass, nullptr)) {
    bringToFront(open);
    startDone();
    return 0;
  }

  // The control's class "RichEdit20A" is registered by riched20.dll.
  MainWindow window;
  const bool created = LoadLibraryA("riched20.dll") != nullptr && window.create(instance, show);
  startDone();
  if (!created) {
    MessageBoxA(nullptr, "The debug window could not be created (riched20.dll is needed).",
                "Quillpad", MB_OK | MB_ICONERROR);
    return 1;
  }

  HACCEL keys = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(QUILLPAD_KEYS));
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (TranslateAcceleratorA(window.handle(), keys, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
