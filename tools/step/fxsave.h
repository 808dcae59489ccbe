// MM0 and the XMM registers' low halves, read from the FXSAVE image a back end
// hands over (back_end.h).
#pragma once

#include <cstdint>

#include "tools/step/back_end.h"

namespace step {

// MM0 is the low 64 bits (the mantissa) of the x87 register R0. FXSAVE keeps
// the eight x87 registers in stack order, ST0 first, 16 bytes each from byte
// 32; ST(i) is R((TOP + i) mod 8), TOP being bits 11-13 of the status word
// (bytes 2-3). So R0 is ST((0 - TOP) mod 8). An MMX instruction sets TOP to 0,
// but the program may have used the x87 stack since.
inline std::uint64_t mm0(const FxsaveImage& image) {
  const unsigned status = image[2] | image[3] << 8;
  const unsigned top = (status >> 11) & 7;
  const unsigned slot = (8 - top) & 7;
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | image[32 + 16 * slot + i];
  return value;
}

// The low 64 bits of XMMn: 16 bytes each from byte 160.
inline std::uint64_t xmmLow(const FxsaveImage& image, int number) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | image[160 + 16 * number + i];
  return value;
}

}  // namespace step
