#include "demos/msg_proc/show_box.h"

// A real procedure on every build: called, never inlined, with a frame of its
// own, and calling MessageBoxA before it returns (the build keeps that call
// from becoming a jump), so a debugger shows the three parameters arriving
// and the procedure returning.
[[gnu::noinline]] void showBox(LPCSTR text, LPCSTR caption, UINT style) {
  MessageBoxA(nullptr, text, caption, style);
}
