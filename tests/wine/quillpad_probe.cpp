// Test-only Windows program: looks at and drives the debug window quillpad.exe
// from outside, through the window services, as another program on the same
// desktop (or the user at the keyboard) would.
//
//   quillpad_probe <record file> <action>...
//
// The actions run in order on the first top-level window of class "Quillpad"
// and its first child of class "RichEdit20A"; each appends one line to the
// record file, texts as the hexadecimal of their exact bytes:
//   windows              windows <n> foreground <0|1> minimized <0|1>
//   text                 text <hex>          the control's text (WM_GETTEXT)
//   selection            selection <a> <b>   EM_GETSEL: positions count a line end as one
//   view                 view <first visible line> <last line in view 0|1>
//   advances <index> <n> advances <x1-x0> ...  where the next n characters start, as steps
//   layout               layout <frame client w> <h> <control w> <h>
//   topmost              topmost <0|1>
//   clipboard            clipboard <hex>     CF_TEXT
//   insert <hex> <n>     insert              EM_REPLACESEL with the bytes n times over, as a demo
//   command <id>         command <id>        WM_COMMAND, as the menu sends it
//   keys <key>           keys <key>          typed on the keyboard: a character, "delete",
//                                            "back", "return", or "ctrl+" and a letter
//   message <number>     message <number>    a message sent to the control, no parameters
//   minimize             minimize
//   resize <w> <h>       resize <w> <h>      the window's outer size
//   save-as <path>       save-as <0|1>       Save As from the menu, the file name typed
//                                            into its dialog; 1 once the dialog has closed
// Without the window an action records "missing".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/quillpad_windows/commands.h"

namespace {

FILE* record = nullptr;
HWND frame = nullptr;
HWND edit = nullptr;

void putHex(const std::string& bytes) {
  for (unsigned char c : bytes) std::fprintf(record, "%02X", c);
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

// Lets the window handle what was posted or typed before it is looked at.
void settle() {
  DWORD_PTR ignored;
  SendMessageTimeoutA(frame, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &ignored);
  SendMessageTimeoutA(edit, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &ignored);
}

std::string controlText() {
  const LRESULT length = SendMessageA(edit, WM_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const LRESULT copied =
      SendMessageA(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return text;
}

BOOL CALLBACK countWindow(HWND window, LPARAM count) {
  char className[64];
  if (GetClassNameA(window, className, sizeof className) && std::strcmp(className, "Quillpad") == 0)
    ++*reinterpret_cast<int*>(count);
  return TRUE;
}

struct Key {
  WORD code;
  bool control;  // typed with Ctrl held
};

void type(Key key) {
  SetForegroundWindow(frame);
  std::vector<INPUT> input;
  auto add = [&input](WORD code, bool release) {
    INPUT one{};
    one.type = INPUT_KEYBOARD;
    one.ki.wVk = code;
    one.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
    input.push_back(one);
  };
  if (key.control) add(VK_CONTROL, false);
  add(key.code, false);
  add(key.code, true);
  if (key.control) add(VK_CONTROL, true);
  SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
  // Typed input reaches the window through the server and is taken after any
  // message sent to it, so settle() alone does not wait for it.
  Sleep(500);
  settle();
}

Key keyOf(const std::string& name) {
  if (name == "delete") return {VK_DELETE, false};
  if (name == "back") return {VK_BACK, false};
  if (name == "return") return {VK_RETURN, false};
  if (name.rfind("ctrl+", 0) == 0) return {static_cast<WORD>(name[5]), true};
  return {static_cast<WORD>(VkKeyScanA(name[0]) & 0xFF), false};
}

// Save As shows its dialog owned by the window.
HWND ownedDialog() {
  for (int waited = 0; waited < 10000; waited += 50) {
    HWND dialog = nullptr;
    while ((dialog = FindWindowExA(nullptr, dialog, "#32770", nullptr)) != nullptr)
      if (GetWindow(dialog, GW_OWNER) == frame && IsWindowVisible(dialog)) return dialog;
    Sleep(50);
  }
  return nullptr;
}

bool saveAs(const std::string& path) {
  PostMessageA(frame, WM_COMMAND, QUILLPAD_SAVE_AS, 0);
  HWND dialog = ownedDialog();
  if (dialog == nullptr) return false;
  // The file name box: a combo box in newer dialogs, an edit box in older ones.
  HWND name = GetDlgItem(dialog, cmb13);
  if (name == nullptr) name = GetDlgItem(dialog, edt1);
  if (name == nullptr) return false;
  SetWindowTextA(name, path.c_str());
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  for (int waited = 0; waited < 10000 && IsWindow(dialog); waited += 50) Sleep(50);
  settle();
  return !IsWindow(dialog);
}

int lineTop(LRESULT character) {
  return static_cast<short>(HIWORD(SendMessageA(edit, EM_POSFROMCHAR, character, 0)));
}

int characterLeft(LRESULT character) {
  return static_cast<short>(LOWORD(SendMessageA(edit, EM_POSFROMCHAR, character, 0)));
}

void act(const std::string& action, const std::vector<std::string>& operands) {
  if (action == "windows") {
    int count = 0;
    EnumWindows(countWindow, reinterpret_cast<LPARAM>(&count));
    std::fprintf(record, "windows %d foreground %d minimized %d\n", count,
                 frame != nullptr && GetForegroundWindow() == frame, IsIconic(frame) ? 1 : 0);
    return;
  }
  if (frame == nullptr || edit == nullptr) {
    std::fprintf(record, "missing\n");
    return;
  }
  if (action == "text") {
    std::fprintf(record, "text ");
    putHex(controlText());
    std::fprintf(record, "\n");
  } else if (action == "selection") {
    DWORD start = 0, end = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    std::fprintf(record, "selection %lu %lu\n", start, end);
  } else if (action == "view") {
    const LRESULT lastLine = SendMessageA(edit, EM_GETLINECOUNT, 0, 0) - 1;
    const int top = lineTop(SendMessageA(edit, EM_LINEINDEX, lastLine, 0));
    RECT client;
    GetClientRect(edit, &client);
    std::fprintf(record, "view %d %d\n",
                 static_cast<int>(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0)),
                 top >= 0 && top < client.bottom);
  } else if (action == "advances") {
    const int first = std::atoi(operands[0].c_str());
    const int count = std::atoi(operands[1].c_str());
    std::fprintf(record, "advances");
    for (int c = first; c < first + count; ++c)
      std::fprintf(record, " %d", characterLeft(c + 1) - characterLeft(c));
    std::fprintf(record, "\n");
  } else if (action == "layout") {
    RECT frameClient, control;
    GetClientRect(frame, &frameClient);
    GetWindowRect(edit, &control);
    std::fprintf(record, "layout %ld %ld %ld %ld\n", frameClient.right, frameClient.bottom,
                 control.right - control.left, control.bottom - control.top);
  } else if (action == "topmost") {
    std::fprintf(record, "topmost %d\n", (GetWindowLongA(frame, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
  } else if (action == "clipboard") {
    std::string text;
    if (OpenClipboard(nullptr)) {
      if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* bytes = static_cast<const char*>(GlobalLock(data))) text = bytes;
        GlobalUnlock(data);
      }
      CloseClipboard();
    }
    std::fprintf(record, "clipboard ");
    putHex(text);
    std::fprintf(record, "\n");
  } else if (action == "insert") {
    const std::string bytes = fromHex(operands[0]);
    std::string all;
    for (int n = std::atoi(operands[1].c_str()); n > 0; --n) all += bytes;
    SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(all.c_str()));
    std::fprintf(record, "insert\n");
  } else if (action == "command") {
    SendMessageA(frame, WM_COMMAND, std::atoi(operands[0].c_str()), 0);
    std::fprintf(record, "command %s\n", operands[0].c_str());
  } else if (action == "keys") {
    type(keyOf(operands[0]));
    std::fprintf(record, "keys %s\n", operands[0].c_str());
  } else if (action == "message") {
    SendMessageA(edit, static_cast<UINT>(std::atoi(operands[0].c_str())), 0, 0);
    std::fprintf(record, "message %s\n", operands[0].c_str());
  } else if (action == "minimize") {
    ShowWindow(frame, SW_MINIMIZE);
    settle();
    std::fprintf(record, "minimize\n");
  } else if (action == "resize") {
    const int width = std::atoi(operands[0].c_str());
    const int height = std::atoi(operands[1].c_str());
    SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    settle();
    std::fprintf(record, "resize %d %d\n", width, height);
  } else if (action == "save-as") {
    std::fprintf(record, "save-as %d\n", saveAs(operands[0]) ? 1 : 0);
  }
}

// How many operands each action takes; unknown actions are refused.
int operandCount(const std::string& action) {
  static const struct {
    const char* action;
    int operands;
  } table[] = {{"windows", 0}, {"text", 0},    {"selection", 0}, {"view", 0},   {"advances", 2},
               {"layout", 0},  {"topmost", 0}, {"clipboard", 0}, {"insert", 2}, {"command", 1},
               {"keys", 1},    {"message", 1}, {"minimize", 0},  {"resize", 2}, {"save-as", 1}};
  for (const auto& entry : table)
    if (action == entry.action) return entry.operands;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  record = std::fopen(argv[1], "wb");
  if (record == nullptr) return 1;
  frame = FindWindowA("Quillpad", nullptr);
  if (frame != nullptr) edit = FindWindowExA(frame, nullptr, "RichEdit20A", nullptr);
  for (int i = 2; i < argc;) {
    const std::string action = argv[i++];
    const int count = operandCount(action);
    if (count < 0 || i + count > argc) {
      std::fprintf(record, "unusable %s\n", action.c_str());
      return 2;
    }
    act(action, std::vector<std::string>(argv + i, argv + i + count));
    i += count;
    std::fflush(record);
  }
  std::fclose(record);
  return 0;
}
