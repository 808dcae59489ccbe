// block_copy: copies a phrase in 16-byte blocks plus a byte-wise tail, and
// shows source and destination before and after the copy.
#include <windows.h>

#include "demos/block_copy/copy_blocks.h"
#include "runtime/program_frame.h"

static const char phrase[] = "Esta frase tiene 38 bytes de longitud";
static const char messageFormat[] = "Origen :  ''%s''\r\nDestino:  ''%s''";
static const char captionBefore[] = "ANTES de copiar...";
static const char captionAfter[] =
    "DESPU\xCB"
    "S de copiar...";  // 0xCB: Ë in Windows-1252

static char destinationBuffer[1040];
static char messageBuffer[1040];

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();

  wsprintfA(messageBuffer, messageFormat, phrase, destinationBuffer);
  MessageBoxA(nullptr, messageBuffer, captionBefore, MB_OK | MB_ICONINFORMATION);

  // The length is measured at run time, and the NUL travels with the text.
  copyBlocks(phrase, destinationBuffer, lstrlenA(phrase) + 1);

  wsprintfA(messageBuffer, messageFormat, phrase, destinationBuffer);
  MessageBoxA(nullptr, messageBuffer, captionAfter, MB_OK | MB_ICONINFORMATION);

  ExitProcess(0);
}
