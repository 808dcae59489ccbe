// The debug window: a top-level window of class "Quillpad" whose client area
// is a rich-edit control of class "RichEdit20A". The MMX demos find the two by
// their class names and send the control WM_SETTEXT and EM_REPLACESEL; the
// control applies them itself.
#pragma once

#include <windows.h>

class MainWindow {
 public:
  static constexpr const char* windowClass = "Quillpad";
  static constexpr const char* editClass = "RichEdit20A";

  // Creates and shows the window; riched20.dll must be loaded first. False
  // when a window could not be made.
  bool create(HINSTANCE instance, int show);
  HWND handle() const { return frame_; }

 private:
  static LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK editProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);

  bool createEdit();
  void command(int id);
  void saveAs();
  void toggleAlwaysOnTop();

  HINSTANCE instance_ = nullptr;
  HWND frame_ = nullptr;
  HWND edit_ = nullptr;
  bool alwaysOnTop_ = false;
  bool created_ = false;  // CreateWindowExA succeeded: the window is the program's
};
