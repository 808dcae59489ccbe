#include "demos/msg_proc/show_box.h"

void showBox(LPCSTR text, LPCSTR caption, UINT style) {
  MessageBoxA(nullptr, text, caption, style);
}
