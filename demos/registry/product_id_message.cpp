/*
 * Formats whatever valueBuffer holds at the call into a message box.
 */
#include "demos/registry/product_id_message.h"

// Starts zeroed, so until something is stored the box shows an empty value.
char valueBuffer[valueBufferSize + 1];
DWORD valueType;
DWORD valueSize;

static const char messageFormat[] = "El valor de [%s] es:  ''%s''";
static char messageBuffer[1040];

void showProductId() {
  wsprintfA(messageBuffer, messageFormat, productIdName, valueBuffer);
  MessageBoxA(nullptr, messageBuffer, productIdName, MB_OK | MB_ICONINFORMATION);
}
