// The call trace: with STANDIN_TRACE set to anything but "" or "0", every
// stand-in service writes the call it receives, with its arguments, to
// standard error, and the answer it gives on a line of its own, e.g.
//
//   MessageBoxA(hWnd=NULL, lpText="Hola programadores TOV", lpCaption="Mi funci\xF3n estatica",
//   uType=0x0)
//     -> 1
//
// Texts are shown as their exact bytes: printable ASCII as it is, everything
// else as a C escape (\r, \n, \xF3).
#pragma once

#include <cstddef>
#include <cstdint>

bool traceEnabled();

// A call line: traceCall opens it, the argument writers add to it, and
// traceEnd closes it. They do nothing while the trace is off.
void traceCall(const char* service);
void traceText(const char* name, const char* text);
void traceNumber(const char* name, std::uint64_t value);  // in hexadecimal
void traceSigned(const char* name, std::int64_t value);   // in decimal
void tracePointer(const char* name, const void* pointer);
// Data bytes in hexadecimal, the first 64 of them, and their count.
void traceBytes(const char* name, const void* bytes, std::size_t count);
void traceEnd();

// The answer of the call, on a line of its own.
void traceResult(std::int64_t value);
void traceResultText(std::int64_t value, const char* text);
// The answer and what the call handed back through its output arguments,
// written with the argument writers between the two:
//   -> 0: *phNewUSKey=0x100
void traceResultWith(std::int64_t value);
void traceResultEnd();
