// What reg_query and reg_get share: the value they read, its buffer, and the
// box that shows it.
#pragma once

#include <windows.h>

inline constexpr char productIdKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
inline constexpr char productIdName[] = "ProductId";

// The size word offered to the read.
inline constexpr DWORD valueBufferSize = 200;

// The value buffer has one byte more than the read is offered. That byte is
// never written, so the message always finds a zero byte inside the buffer,
// even after a read that filled all 200 bytes without one: it shows at most
// those 200 bytes and never reads past them.
extern char valueBuffer[valueBufferSize + 1];
extern DWORD valueType;
extern DWORD valueSize;

// Formats "El valor de [ProductId] es:  ''<value>''" and shows it with the
// caption "ProductId".
void showProductId();
