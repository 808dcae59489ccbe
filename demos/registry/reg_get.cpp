// reg_get: reads the machine's "ProductId" with one call, by key path and
// value name, and shows it in a box. No result is examined, so a missing value
// shows as an empty text.
#include <windows.h>
#include <shlwapi.h>

#include "demos/registry/product_id_message.h"
#include "runtime/program_frame.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();

  valueSize = valueBufferSize;
  // HKEY_CURRENT_USER ignored: only the machine's value is read.
  SHRegGetUSValueA(productIdKeyPath, productIdName, &valueType, valueBuffer, &valueSize, TRUE,
                   nullptr, 0);

  showProductId();

  ExitProcess(0);
}
