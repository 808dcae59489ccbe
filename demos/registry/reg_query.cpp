// reg_query: reads the machine's "ProductId" with open, query and close, and
// shows it in a box. The key is closed before the box is built; no result is
// examined, so a missing value shows as an empty text.
#include <windows.h>
#include <shlwapi.h>

#include "demos/registry/product_id_message.h"
#include "runtime/program_frame.h"

static HUSKEY keyHandle;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();

  // HKEY_CURRENT_USER ignored: the handle stands for the machine's key alone.
  SHRegOpenUSKeyA(productIdKeyPath, KEY_READ, nullptr, &keyHandle, TRUE);
  valueSize = valueBufferSize;
  SHRegQueryUSValueA(keyHandle, productIdName, &valueType, valueBuffer, &valueSize, FALSE, nullptr,
                     0);
  SHRegCloseUSKey(keyHandle);

  showProductId();

  ExitProcess(0);
}
