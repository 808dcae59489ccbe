// A model of the line buffers (diag/line_buffer.h), written from the rules of
// the layout rather than from the code: what each operation must leave in
// memory, or the failure it must raise instead, leaving memory as it was.
// The unit test's random run and the fuzz target both compare the real
// operations with it, byte for byte, after every step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/program_frame.h"

namespace line_buffer_model {

inline constexpr FailureCode none = 0;

// A value's last `digits` hexadecimal digits as the emitters write them: most
// significant first, uppercase, "_" between groups of four while underscores
// are on.
inline std::string hexOf(std::uint64_t value, int digits, bool underscores) {
  static const char numerals[] = "0123456789ABCDEF";
  std::string out;
  for (int i = digits - 1; i >= 0; --i) {
    out += numerals[(value >> (4 * i)) & 15];
    if (i > 0 && i % 4 == 0 && underscores) out += '_';
  }
  return out;
}

// formatHex64's characters in a buffer of the given capacity: the sixteen
// digits padded with fill to the magnitude of width (in front for a width of
// zero or more, behind for a negative one), or Overflow.
inline FailureCode formatted(std::uint32_t capacity, char fill, std::int32_t width,
                             std::uint64_t value, bool underscores, std::string& result) {
  const std::string digits = hexOf(value, 16, underscores);
  const std::uint64_t magnitude = width < 0 ? -std::int64_t{width} : width;
  const std::uint64_t length = magnitude > digits.size() ? magnitude : digits.size();
  if (length > capacity) return Overflow;
  const std::string padding(length - digits.size(), fill);
  result = width >= 0 ? padding + digits : digits + padding;
  return none;
}

// The memory the operations see, as it must be: `bytes` mirrors it, offsets
// are into it, and its first byte lies on a multiple of 4 as the real one's
// does (a header's place depends on it).
struct Memory {
  unsigned char* bytes;
  std::size_t size;
  // Where the model may write. A write elsewhere is a fault of the caller,
  // which chose a call no program may make.
  std::size_t writableBegin = 0;
  std::size_t writableEnd = size;
  std::size_t header = 0;  // the current buffer's header; 0 while there is none
  std::uint8_t underscores = 1;

  std::uint32_t word(std::size_t at) const {
    std::uint32_t value;
    std::memcpy(&value, bytes + at, 4);
    return value;
  }

  void write(std::size_t at, const std::string& data) {
    if (at < writableBegin || at + data.size() > writableEnd) {
      std::fprintf(stderr, "line buffer model: a write at %zu of %zu bytes, outside [%zu, %zu)\n",
                   at, data.size(), writableBegin, writableEnd);
      std::abort();
    }
    std::memcpy(bytes + at, data.data(), data.size());
  }

  void putWord(std::size_t at, std::uint32_t value) {
    write(at, std::string(reinterpret_cast<const char*>(&value), 4));
  }

  std::string text() const {
    return std::string(reinterpret_cast<const char*>(bytes + header + 8), word(header + 4));
  }

  // initLineBuffer on areaSize bytes from `start`: the header at the first
  // multiple of 4, the capacity what the gap, the header and the NUL leave,
  // an empty text, and the NUL with the three bytes after it cleared; or
  // OutOfRange below 16 bytes.
  FailureCode init(std::size_t start, std::uint32_t areaSize) {
    if (areaSize < 16) return OutOfRange;
    header = (start + 3) & ~std::size_t{3};
    putWord(header, areaSize - static_cast<std::uint32_t>(header - start) - 9);
    putWord(header + 4, 0);
    putWord(header + 8, 0);
    return none;
  }

  // appendText of `added` to the current buffer: the characters and a NUL
  // after them, or Overflow past the capacity.
  FailureCode append(const std::string& added) {
    const std::uint32_t capacity = word(header);
    const std::uint32_t length = word(header + 4);
    if (std::uint64_t{length} + added.size() > capacity) return Overflow;
    putWord(header + 4, length + static_cast<std::uint32_t>(added.size()));
    write(header + 8 + length, added + '\0');
    return none;
  }

  // formatHex64 into the current buffer: its content replaced.
  FailureCode format(char fill, std::int32_t width, std::uint64_t value) {
    std::string result;
    if (FailureCode code = formatted(word(header), fill, width, value, underscores != 0, result))
      return code;
    putWord(header + 4, static_cast<std::uint32_t>(result.size()));
    write(header + 8, result + '\0');
    return none;
  }

  // appendHex64 as its steps go: the value formatted into a temporary of
  // capacity 20, its field widened by hexUnderscores, then the destination
  // checked and the temporary appended.
  FailureCode appendHex(std::uint64_t value, bool nullDestination = false) {
    std::string rendered;
    if (FailureCode code = formatted(20, '0', 16 + underscores, value, underscores != 0, rendered))
      return code;
    if (nullDestination) return NullPointer;
    return append(rendered);
  }
};

}  // namespace line_buffer_model
