// Test-only Windows program: records every message box that appears, in order,
// and dismisses it with OK.
//
//   box_watcher <record file> <stop file> [<hold file>]
//
// One line per box: "box caption=<hex> text=<hex> icon=<kind> buttons=<names>",
// texts as the hexadecimal of their exact bytes; the icon kind is none,
// information, warning, error or question. With a hold file, a box is recorded
// at once but dismissed only once that file exists. The watcher ends when the
// stop file exists, or after two minutes (BOX_WATCHER_SECONDS seconds when
// set: the stepping view keeps it for a whole session under a debugger).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool exists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

FILE* record = nullptr;
const char* holdFile = nullptr;
HWND handled[64];  // boxes already recorded that may still be closing
int handledCount = 0;

void putHex(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    std::fprintf(record, "%02X", *p);
}

bool wasHandled(HWND box) {
  for (int i = 0; i < handledCount; ++i)
    if (handled[i] == box) return true;
  return false;
}

void forgetClosedBoxes() {
  int kept = 0;
  for (int i = 0; i < handledCount; ++i)
    if (IsWindow(handled[i])) handled[kept++] = handled[i];
  handledCount = kept;
}

struct BoxParts {
  HWND icon;  // the static control that shows the icon, if it is shown
  char buttons[256];
};

BOOL CALLBACK inspectChild(HWND child, LPARAM parts) {
  auto* box = reinterpret_cast<BoxParts*>(parts);
  char className[64];
  GetClassNameA(child, className, sizeof className);
  if (lstrcmpiA(className, "Static") == 0 && (GetWindowLongA(child, GWL_STYLE) & SS_ICON)) {
    if (IsWindowVisible(child) && SendMessageA(child, STM_GETICON, 0, 0) != 0) box->icon = child;
  } else if (lstrcmpiA(className, "Button") == 0 && IsWindowVisible(child)) {
    char label[64];
    GetWindowTextA(child, label, sizeof label);
    if (box->buttons[0]) std::strncat(box->buttons, ",", sizeof box->buttons - 1);
    std::strncat(box->buttons, label, sizeof box->buttons - std::strlen(box->buttons) - 1);
  }
  return TRUE;
}

// Icon handles belong to the process that loaded them, so the box's icon is
// recognised by its picture: the pixels on the screen are compared with each
// system icon drawn here over the same background.
bool showsIcon(const COLORREF* shown, int size, LPCSTR which) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH background = CreateSolidBrush(GetSysColor(COLOR_3DFACE));
  RECT all{0, 0, size, size};
  FillRect(memory, &all, background);
  DrawIconEx(memory, 0, 0, LoadIcon(nullptr, which), size, size, 0, nullptr, DI_NORMAL);
  bool same = true;
  for (int i = 0; i < size * size && same; ++i)
    same = GetPixel(memory, i % size, i / size) == shown[i];
  SelectObject(memory, old);
  DeleteObject(background);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return same;
}

// The system icon the box's icon control shows on the screen, or nullptr
// when its pixels are none of them (yet).
const char* shownIcon(HWND iconControl, int size) {
  RECT place;
  GetWindowRect(iconControl, &place);
  static COLORREF shown[64 * 64];
  HDC screen = GetDC(nullptr);
  for (int i = 0; i < size * size; ++i)
    shown[i] = GetPixel(screen, place.left + i % size, place.top + i / size);
  ReleaseDC(nullptr, screen);
  if (showsIcon(shown, size, IDI_ASTERISK)) return "information";
  if (showsIcon(shown, size, IDI_EXCLAMATION)) return "warning";
  if (showsIcon(shown, size, IDI_HAND)) return "error";
  if (showsIcon(shown, size, IDI_QUESTION)) return "question";
  return nullptr;
}

// A box is found as soon as it is visible, which can be before it has
// painted its icon, the longer the busier the machine (or the emulated
// guest): its pixels are read again until they are a system icon, for up to
// 10 s, and only then called "other".
const char* iconKind(HWND iconControl) {
  if (iconControl == nullptr) return "none";
  const int size = GetSystemMetrics(SM_CXICON);
  if (size > 64) return "other";
  for (int waited = 0; waited < 10000; waited += 100) {
    Sleep(100);
    if (const char* kind = shownIcon(iconControl, size)) return kind;
  }
  return "other";
}

BOOL CALLBACK inspectWindow(HWND window, LPARAM) {
  char className[64];
  if (!IsWindowVisible(window) || !GetClassNameA(window, className, sizeof className) ||
      std::strcmp(className, "#32770") != 0 || wasHandled(window))
    return TRUE;
  char caption[1024] = "", text[4096] = "";
  GetWindowTextA(window, caption, sizeof caption);
  GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
  BoxParts parts{};
  EnumChildWindows(window, inspectChild, reinterpret_cast<LPARAM>(&parts));

  std::fprintf(record, "box caption=");
  putHex(caption);
  std::fprintf(record, " text=");
  putHex(text);
  std::fprintf(record, " icon=%s buttons=%s\n", iconKind(parts.icon), parts.buttons);
  std::fflush(record);

  if (handledCount < 64) handled[handledCount++] = window;
  while (holdFile != nullptr && !exists(holdFile)) Sleep(20);
  PostMessageA(window, WM_COMMAND, IDOK, 0);
  return TRUE;
}

DWORD limitInMilliseconds() {
  char text[16];
  const DWORD length = GetEnvironmentVariableA("BOX_WATCHER_SECONDS", text, sizeof text);
  if (length == 0 || length >= sizeof text) return 120000;
  const unsigned long seconds = std::strtoul(text, nullptr, 10);
  return seconds > 0 && seconds < 86400 ? static_cast<DWORD>(seconds * 1000) : 120000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4) holdFile = argv[3];
  record = std::fopen(argv[1], "wb");
  if (record == nullptr) return 1;
  std::fprintf(record, "watching\n");
  std::fflush(record);
  const DWORD limit = limitInMilliseconds();
  for (DWORD waited = 0; waited < limit && !exists(argv[2]); waited += 20) {
    forgetClosedBoxes();
    EnumWindows(inspectWindow, 0);
    Sleep(20);
  }
  std::fclose(record);
  return 0;
}
