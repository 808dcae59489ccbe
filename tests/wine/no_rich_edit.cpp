// A riched20.dll without the rich-edit control, for the Wine suite: it loads
// and registers no window class. Beside a copy of quillpad.exe it makes the
// window's WM_CREATE fail (there is no "RichEdit20A" to create), the one way
// to reach quillpad.exe's error box after its window has begun to exist.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
