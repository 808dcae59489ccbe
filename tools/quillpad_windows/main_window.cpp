#include "tools/quillpad_windows/main_window.h"

#include <commdlg.h>
#include <richedit.h>

#include <string>

#include "tools/quillpad_windows/commands.h"
#include "tools/quillpad_windows/text_file.h"

namespace {

// The control's own procedure, which the subclass hands every message on to.
WNDPROC controlProc = nullptr;

// EM_REPLACESEL is held to the control's text limit, 32,767 characters
// unless raised: room for far more than any run writes, so that lines that
// come without a clear between them are kept too.
constexpr LPARAM textLimit = 64 * 1024 * 1024;

// A fixed-pitch font, so that the demos' columns and rules line up; where
// the face is missing the font mapper takes another fixed-pitch one.
void setFixedPitchFont(HWND edit) {
  CHARFORMATA format{};
  format.cbSize = sizeof format;
  format.dwMask = CFM_FACE | CFM_SIZE | CFM_CHARSET | CFM_BOLD | CFM_ITALIC;
  format.yHeight = 10 * 20;  // 10 points, in twips
  format.bCharSet = ANSI_CHARSET;
  format.bPitchAndFamily = FIXED_PITCH | FF_MODERN;
  lstrcpynA(format.szFaceName, "Courier New", LF_FACESIZE);
  // SCF_DEFAULT: the format of every text that comes later, after a clear too.
  SendMessageA(edit, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  SendMessageA(edit, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
}

void showLastError(HWND owner, const char* what, const char* path) {
  char reason[512] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, reason, sizeof reason, nullptr);
  const std::string text = std::string(what) + " " + path + "\r\n\r\n" + reason;
  MessageBoxA(owner, text.c_str(), "Quillpad", MB_OK | MB_ICONERROR);
}

}  // namespace

bool MainWindow::create(HINSTANCE instance, int show) {
  instance_ = instance;
  WNDCLASSEXA windowClassInfo{};
  windowClassInfo.cbSize = sizeof windowClassInfo;
  windowClassInfo.lpfnWndProc = frameProc;
  windowClassInfo.hInstance = instance;
  windowClassInfo.hIcon = LoadIconA(instance, "ICON_APP");
  windowClassInfo.hIconSm =
      static_cast<HICON>(LoadImageA(instance, "ICON_APP", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                    GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClassInfo.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClassInfo.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClassInfo.lpszMenuName = MAKEINTRESOURCEA(QUILLPAD_MENU);
  windowClassInfo.lpszClassName = windowClass;
  if (RegisterClassExA(&windowClassInfo) == 0) return false;

  // The window procedure sees `this` from WM_NCCREATE on.
  frame_ = CreateWindowExA(0, windowClass, "Quillpad", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 640, 480, nullptr, nullptr, instance, this);
  if (frame_ == nullptr || edit_ == nullptr) return false;
  created_ = true;
  ShowWindow(frame_, show);
  UpdateWindow(frame_);
  return true;
}

bool MainWindow::createEdit() {
  // Read-only stops the user typing, pasting, cutting and undoing, while
  // WM_SETTEXT and EM_REPLACESEL from other programs still change the text.
  // The selection stays shown while another window is active.
  edit_ = CreateWindowExA(0, editClass, "",
                          WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                              ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY | ES_NOHIDESEL,
                          0, 0, 0, 0, frame_, nullptr, instance_, nullptr);
  if (edit_ == nullptr) return false;
  SendMessageA(edit_, EM_EXLIMITTEXT, 0, textLimit);
  setFixedPitchFont(edit_);
  controlProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc)));
  return true;
}

// Every message goes to the control itself; after an insertion the caret,
// which stands behind the newest text, is brought into view.
LRESULT CALLBACK MainWindow::editProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CallWindowProcA(controlProc, edit, message, wParam, lParam);
  if (message == EM_REPLACESEL) CallWindowProcA(controlProc, edit, EM_SCROLLCARET, 0, 0);
  return result;
}

LRESULT CALLBACK MainWindow::frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
      self->frame_ = window;
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      break;
    case WM_CREATE:
      return self->createEdit() ? 0 : -1;
    case WM_SIZE:
      MoveWindow(self->edit_, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_SETFOCUS:
      SetFocus(self->edit_);
      return 0;
    case WM_COMMAND:
      self->command(LOWORD(wParam));
      return 0;
    case WM_DESTROY:
      // Only the window that was made ends the program. A window whose
      // WM_CREATE failed is destroyed inside CreateWindowExA: a quit message
      // posted then would close the error box at once, unseen.
      if (self != nullptr && self->created_) PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void MainWindow::command(int id) {
  switch (id) {
    case QUILLPAD_CLEAR:
      SetWindowTextA(edit_, "");
      break;
    case QUILLPAD_SAVE_AS:
      saveAs();
      break;
    case QUILLPAD_EXIT:
      SendMessageA(frame_, WM_CLOSE, 0, 0);
      break;
    case QUILLPAD_SELECT_ALL:
      SendMessageA(edit_, EM_SETSEL, 0, -1);
      break;
    case QUILLPAD_COPY:
      SendMessageA(edit_, WM_COPY, 0, 0);
      break;
    case QUILLPAD_ALWAYS_ON_TOP:
      toggleAlwaysOnTop();
      break;
  }
}

void MainWindow::saveAs() {
  char path[MAX_PATH] = "quillpad.txt";
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = frame_;
  dialog.lpstrFilter = "Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
  dialog.lpstrFile = path;
  dialog.nMaxFile = sizeof path;
  dialog.lpstrDefExt = "txt";
  dialog.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameA(&dialog)) return;  // cancelled
  if (!writeTextFile(path, controlText(edit_))) showLastError(frame_, "Could not save", path);
}

void MainWindow::toggleAlwaysOnTop() {
  alwaysOnTop_ = !alwaysOnTop_;
  SetWindowPos(frame_, alwaysOnTop_ ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE);
  CheckMenuItem(GetMenu(frame_), QUILLPAD_ALWAYS_ON_TOP,
                MF_BYCOMMAND | (alwaysOnTop_ ? MF_CHECKED : MF_UNCHECKED));
}
