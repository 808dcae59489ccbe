#pragma once

#include <windows.h>

// Shows a message box without an owner from the three parameters, unchanged,
// and returns once the user has closed it. Which button closed it is dropped.
void showBox(LPCSTR text, LPCSTR caption, UINT style);
