#include "diag/debug_window.h"

#include "diag/line_buffer.h"
#include "diag/machine_state.h"

// The channel's two variables (debug_window.h).
static std::uint8_t warned = 0;
static HWND editHandle = nullptr;

static const char windowClass[] = "Quillpad";
static const char editClass[] = "RichEdit20A";
static const char inactiveText[] = "Debug Window is Inactive";
static const char inactiveCaption[] = "Warning";
static const char emptyText[] = "";
static const char lineEnd[] = "\r\n";

// Every line gets a fresh area of this size on the stack; laid on a multiple
// of 4, it holds 4,991 characters.
static constexpr std::uint32_t lineAreaSize = 5000;

HWND locate() {
  HWND window = FindWindowA(windowClass, nullptr);
  if (window == nullptr) {
    if (warned == 0) MessageBoxA(nullptr, inactiveText, inactiveCaption, MB_OK);
    warned = 1;
    return nullptr;
  }
  warned = 1;
  // A window without the edit child gets neither output nor a warning.
  editHandle = FindWindowExA(window, nullptr, editClass, nullptr);
  return editHandle;
}

void clear() {
  MachineState saved;
  saveMachineState(saved);
  if (locate() != nullptr)
    SendMessageA(editHandle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(emptyText));
  restoreMachineState(saved);
}

void sendLine(const char* text) {
  MachineState saved;
  saveMachineState(saved);
  if (locate() != nullptr) {
    // wParam 0: the insertion cannot be undone in the window.
    SendMessageA(editHandle, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
    SendMessageA(editHandle, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(lineEnd));
  }
  restoreMachineState(saved);
}

void debugLine(const char* label, const std::uint64_t* value, const char* suffix) {
  MachineState saved;
  saveMachineState(saved);

  alignas(4) char area[lineAreaSize];
  char* line = initLineBuffer(sizeof area, area);
  lineBufferOf(line)->length = 0;  // empty once more, whatever the area held
  line[0] = '\0';

  appendText(label, line);
  if (value != nullptr) appendHex64(*value, line);
  if (suffix != nullptr) appendText(suffix, line);
  sendLine(line);

  restoreMachineState(saved);
}
