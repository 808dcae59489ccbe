// msg_proc: calls a procedure of its own that takes a text, a caption and a
// style, and shows a message box built from them.
#include <windows.h>

#include "demos/msg_proc/show_box.h"
#include "runtime/program_frame.h"

static const char messageText[] = "Hola programadores TOV";
static const char messageCaption[] = "Mi funci\xF3n estatica";  // 0xF3: ó in Windows-1252

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();

  showBox(messageText, messageCaption, MB_OK);

  ExitProcess(0);
}
