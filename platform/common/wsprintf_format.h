// The formatting core of our wsprintfA, shared by the Linux stand-in and the
// recording stand-in used by the tests.
//
// What it does:
//   "%s"        the next argument, a NUL-terminated text, is copied up to its
//               NUL; a null pointer is written as "(null)", as Windows does.
//   "%%"        one "%".
//   any other   "%" and the character after it are copied unchanged and no
//               argument is consumed (the programs use "%s" only); a "%" at
//               the very end of the format is copied as it stands.
//   everything else is copied unchanged, CR LF included.
// Like the Windows function it writes at most 1,024 bytes, the NUL
// included, truncating what does not fit, and returns the number of
// characters written before the NUL. It never reads past a NUL of the format
// or of an argument. A null output or format writes nothing and returns 0.
#pragma once

#include <cstdarg>
#include <cstddef>

// Called for every text argument "%s" consumes, in order (may be null).
typedef void WsprintfArgumentSink(const char* argument, void* context);

int formatWsprintf(char* output, const char* format, va_list arguments,
                   WsprintfArgumentSink* onArgument = nullptr, void* context = nullptr);
