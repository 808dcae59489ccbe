// The call trace: with STANDIN_TRACE set to anything but "" or "0", every
// stand-in service writes the call it receives, with its arguments, to
// standard error, and the answer it gives on a line of its own, e.g.
//
//   MessageBoxA(hWnd=NULL, lpText="Hola programadores TOV", lpCaption="Mi funci\xF3n estatica",
//   uType=MB_OK (0x0))
//     -> IDOK (1)
//
// Texts are shown as their exact bytes: printable ASCII as it is, everything
// else as a C escape (\r, \n, \xF3). Constants are shown by their Windows
// names beside their numbers (uType=MB_OK|MB_ICONINFORMATION (0x40),
// -> ERROR_BADDB (1009)), handles always in hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux/trace_names.h"

// A call line: traceCall opens it, the argument writers add to it, and
// traceEnd closes it. They do nothing while the trace is off.
void traceCall(const char* service);
void traceText(const char* name, const char* text);
void traceNumber(const char* name, std::uint64_t value);   // in hexadecimal
void traceSigned(const char* name, std::int64_t value);    // in decimal
void tracePointer(const char* name, const void* pointer);  // handles too
// A constant by its name and number, e.g. Msg=WM_SETTEXT (0xC).
void traceNamed(const char* name, std::uint64_t value, const NameTable& names);
// Data bytes in hexadecimal, the first 64 of them, and their count.
void traceBytes(const char* name, const void* bytes, std::size_t count);
void traceEnd();

// The answer of the call, on a line of its own: a count, a constant by its
// name, or a handle.
void traceResult(std::int64_t value);
void traceResultNamed(std::int64_t value, const NameTable& names);
void traceResultHandle(const void* handle);
void traceResultText(std::int64_t value, const char* text);
// The answer and what the call handed back through its output arguments,
// written with the argument writers between the two:
//   -> ERROR_SUCCESS (0): *phNewUSKey=0x100
void traceResultWith(std::int64_t value, const NameTable& names);
void traceResultEnd();
