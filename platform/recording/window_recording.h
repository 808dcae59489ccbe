// The window services as the tests see them: FindWindowA, FindWindowExA and
// SendMessageA are recorded like every other service, and the debug window's
// presence is scripted lookup by lookup.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace recording {

// What the n-th FindWindowA of a run finds.
enum class WindowPresence {
  Absent,         // no "Quillpad" window
  Present,        // the window with its "RichEdit20A" child
  WithoutEditor,  // the window without that child
};

struct WindowScript {
  // The answer of each FindWindowA in turn; past the end, `afterwards`.
  std::vector<WindowPresence> perLookup;
  WindowPresence afterwards;
  // A second "Quillpad" window, after the first in the platform's order,
  // whenever a lookup finds the first one. FindWindowA answers with the first;
  // FindWindowExA finds the second only when asked to search on past the first.
  WindowPresence secondWindow;
  // Called inside SendMessageA after the call is recorded, for tests that
  // need the service to do something (in the process that runs the program).
  std::function<void()> whileMessageSent;
};

// reset() (recording.h) restores the default: no window at any lookup.
WindowScript& windowScript();
void resetWindows();

// The handles the recorded services answer with.
inline const HWND recordedMainWindow = reinterpret_cast<HWND>(std::uintptr_t{0x10010});
inline const HWND recordedEditWindow = reinterpret_cast<HWND>(std::uintptr_t{0x10020});
inline const HWND recordedSecondWindow = reinterpret_cast<HWND>(std::uintptr_t{0x10030});
inline const HWND recordedSecondEditWindow = reinterpret_cast<HWND>(std::uintptr_t{0x10040});

}  // namespace recording
