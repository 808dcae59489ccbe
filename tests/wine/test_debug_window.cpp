// Test-only Windows program: a debug window as the MMX demos expect it, a
// top-level window of class "Quillpad" with a child of class "RichEdit20A",
// that records what it is sent.
//
//   test_debug_window <record file> <stop file> [--no-child] [--close-after N]
//                     [--delay MILLISECONDS]
//
// The child keeps a text and a caret as an edit control does: WM_SETTEXT
// replaces the text and puts the caret at its start, EM_REPLACESEL inserts at
// the caret and leaves the caret behind the insertion. Record lines:
//   ready                               the windows exist
//   WM_SETTEXT <hex>                    the exact bytes received
//   EM_REPLACESEL <wParam> <hex>
//   text <hex>                          the child's text when the window ends
// --no-child     no "RichEdit20A" child
// --close-after  closes the window after N insertions
// --delay        creates the windows only after that many milliseconds
// The window closes when the stop file exists, or after two minutes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

FILE* record = nullptr;
const char* stopFile = nullptr;
std::string text;
std::size_t caret = 0;
int insertions = 0;
int closeAfter = -1;
HWND topLevel = nullptr;
DWORD started = 0;

void putHexLine(const char* what, const char* bytes) {
  std::fprintf(record, "%s ", what);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p)
    std::fprintf(record, "%02X", *p);
  std::fprintf(record, "\n");
  std::fflush(record);
}

LRESULT CALLBACK editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT: {
      const char* newText = lParam ? reinterpret_cast<const char*>(lParam) : "";
      putHexLine("WM_SETTEXT", newText);
      text = newText;
      caret = 0;
      return TRUE;
    }
    case EM_REPLACESEL: {
      const char* inserted = lParam ? reinterpret_cast<const char*>(lParam) : "";
      char label[64];
      std::snprintf(label, sizeof label, "EM_REPLACESEL %u", static_cast<unsigned>(wParam));
      putHexLine(label, inserted);
      text.insert(caret, inserted);
      caret += std::strlen(inserted);
      // Closed before the sender goes on, so that what comes after is lost.
      if (++insertions == closeAfter) DestroyWindow(topLevel);
      return 0;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (GetFileAttributesA(stopFile) != INVALID_FILE_ATTRIBUTES ||
          GetTickCount() - started > 120000)
        DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

ATOM registerClass(const char* name, WNDPROC procedure) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = name;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  return RegisterClassA(&windowClass);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  record = std::fopen(argv[1], "wb");
  if (record == nullptr) return 1;
  stopFile = argv[2];
  bool withChild = true;
  int delay = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-child") == 0)
      withChild = false;
    else if (std::strcmp(argv[i], "--close-after") == 0 && i + 1 < argc)
      closeAfter = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--delay") == 0 && i + 1 < argc)
      delay = std::atoi(argv[++i]);
    else
      return 2;
  }
  if (delay > 0) Sleep(delay);

  started = GetTickCount();
  registerClass("Quillpad", frameProc);
  registerClass("RichEdit20A", editProc);
  topLevel = CreateWindowA("Quillpad", "Test debug window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                           400, 300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (withChild)
    CreateWindowA("RichEdit20A", "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, topLevel, nullptr,
                  GetModuleHandleA(nullptr), nullptr);
  SetTimer(topLevel, 1, 20, nullptr);
  std::fprintf(record, "ready\n");
  std::fflush(record);

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  putHexLine("text", text.c_str());
  std::fclose(record);
  return 0;
}
