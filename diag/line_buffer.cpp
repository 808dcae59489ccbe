#include "diag/line_buffer.h"

#include "runtime/program_frame.h"

static_assert(sizeof(LineBuffer) == 8, "two 32-bit header words");
static_assert(offsetof(HeaderedText<4>, text) == sizeof(LineBuffer),
              "a constant text's characters follow its header directly");

std::uint8_t hexUnderscores = 1;

// Two header words and the NUL: what an area holds besides the characters.
static constexpr std::uint32_t headerAndNul = 9;
static constexpr std::uint32_t smallestArea = 16;

// The scratch of formatHex64 and the temporary of appendHex64.
static constexpr std::uint32_t longestHex = 19;  // 16 digits and 3 underscores
static constexpr std::uint32_t hexTemporaryCapacity = 20;

// Word moves of 1, 2, 4 and 8 bytes, with no alignment needed.
template <typename Word>
[[gnu::always_inline]] inline Word loadWord(const char* from) {
  Word word;
  __builtin_memcpy(&word, from, sizeof word);
  return word;
}
template <typename Word>
[[gnu::always_inline]] inline void storeWord(char* to, Word word) {
  __builtin_memcpy(to, &word, sizeof word);
}

// Copies count bytes forward: 8-byte words, then what is left as 4, 2 and 1
// bytes. A text of a given length is always cut up the same way, so the 19
// digits that appendHex64 copies into its temporary are read from there, on
// their way into the destination, in the very pieces they were written in,
// and the processor hands each piece on straight from the pending store. A
// byte loop takes a step per byte; a call of the C library's copy, with its
// overlapping 16-byte moves, would wait there for the stores to reach the
// cache. Two places that overlap go to memmove, which is right for them.
static void copyBytes(char* to, const char* from, std::uint32_t count) {
  const auto start = reinterpret_cast<std::uintptr_t>(to);
  const auto source = reinterpret_cast<std::uintptr_t>(from);
  if (start - source < count || source - start < count) {
    __builtin_memmove(to, from, count);
    return;
  }
  std::uint32_t done = 0;
  for (; count - done >= 8; done += 8) storeWord(to + done, loadWord<std::uint64_t>(from + done));
  if (count - done >= 4) {
    storeWord(to + done, loadWord<std::uint32_t>(from + done));
    done += 4;
  }
  if (count - done >= 2) {
    storeWord(to + done, loadWord<std::uint16_t>(from + done));
    done += 2;
  }
  if (done < count) to[done] = from[done];
}

char* initLineBuffer(std::uint32_t areaSize, void* area) {
  if (areaSize < smallestArea) raiseFailure(OutOfRange);
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const auto gap = static_cast<std::uint32_t>((4 - (start & 3)) & 3);
  auto* header = reinterpret_cast<LineBuffer*>(start + gap);
  header->capacity = areaSize - gap - headerAndNul;
  header->length = 0;
  // The empty text's NUL and three more zero bytes: every accepted area has
  // room for at least four characters.
  char* text = reinterpret_cast<char*>(header + 1);
  text[0] = text[1] = text[2] = text[3] = '\0';
  return text;
}

void appendText(char* destination, const char* source) {
  if (destination == nullptr || source == nullptr) raiseFailure(NullPointer);
  LineBuffer* target = lineBufferOf(destination);
  const std::uint32_t oldLength = target->length;
  const std::uint32_t sourceLength = lineBufferOf(source)->length;
  // In 64 bits: two 32-bit lengths cannot wrap around past the capacity.
  const std::uint64_t newLength = std::uint64_t{oldLength} + sourceLength;
  if (newLength > target->capacity) raiseFailure(Overflow);
  target->length = static_cast<std::uint32_t>(newLength);
  // The characters, then the NUL. The NUL is read before anything is written,
  // so a text appended to itself (the programs never do it) comes out twice,
  // with its NUL.
  const char nul = source[sourceLength];
  copyBytes(destination + oldLength, source, sourceLength);
  destination[newLength] = nul;
}

void appendText(const char* source, char* destination) {
  appendText(destination, source);
}

char* emitUnderscore(char* cursor) {
  if (hexUnderscores != 0) *cursor++ = '_';
  return cursor;
}

// The two digits of every byte value, high nibble first: "000102...FEFF".
// One two-byte move per byte instead of two lookups and two stores.
struct HexPairs {
  char pair[256][2];
  consteval HexPairs() : pair{} {
    const char digits[] = "0123456789ABCDEF";
    for (int value = 0; value < 256; ++value) {
      pair[value][0] = digits[value >> 4];
      pair[value][1] = digits[value & 15];
    }
  }
};
static constexpr HexPairs hexPairs;

char* emitHexByte(std::uint8_t value, char* cursor) {
  __builtin_memcpy(cursor, hexPairs.pair[value], 2);
  return cursor + 2;
}

char* emitHexWord(std::uint16_t value, char* cursor) {
  cursor = emitHexByte(static_cast<std::uint8_t>(value >> 8), cursor);
  return emitHexByte(static_cast<std::uint8_t>(value), cursor);
}

char* emitHexDword(std::uint32_t value, char* cursor) {
  cursor = emitHexWord(static_cast<std::uint16_t>(value >> 16), cursor);
  cursor = emitUnderscore(cursor);
  return emitHexWord(static_cast<std::uint16_t>(value), cursor);
}

char* emitHexQword(std::uint64_t value, char* cursor) {
  cursor = emitHexDword(static_cast<std::uint32_t>(value >> 32), cursor);
  cursor = emitUnderscore(cursor);
  return emitHexDword(static_cast<std::uint32_t>(value), cursor);
}

void formatHex64(char* destination, char fill, std::int32_t width, std::uint64_t value) {
  char digits[longestHex];
  const auto count = static_cast<std::uint32_t>(emitHexQword(value, digits) - digits);

  // The magnitude in unsigned arithmetic: -2^31 has no positive int32.
  const std::uint32_t wanted =
      width < 0 ? 0u - static_cast<std::uint32_t>(width) : static_cast<std::uint32_t>(width);
  const std::uint32_t resultLength = wanted > count ? wanted : count;
  LineBuffer* target = lineBufferOf(destination);
  if (resultLength > target->capacity) raiseFailure(Overflow);

  target->length = resultLength;
  char* cursor = destination;
  const std::uint32_t padding = resultLength - count;
  if (width >= 0)
    for (std::uint32_t i = 0; i < padding; ++i) *cursor++ = fill;
  copyBytes(cursor, digits, count);
  cursor += count;
  if (width < 0)
    for (std::uint32_t i = 0; i < padding; ++i) *cursor++ = fill;
  *cursor = '\0';
}

// Compiled as one piece with every operation it calls: scratch, temporary and
// copies share one frame, and no call is made (measured: a fifth of its time).
[[gnu::flatten]] void appendHex64(std::uint64_t value, char* destination) {
  // Room for a header on a multiple of 4 and exactly hexTemporaryCapacity
  // characters and the NUL.
  alignas(4) char area[hexTemporaryCapacity + headerAndNul];
  char* hex = initLineBuffer(sizeof area, area);
  // Sixteen digits plus one per underscore setting: the digits always reach
  // the width, so no fill character is ever written.
  formatHex64(hex, '0', 16 + hexUnderscores, value);
  const char* rendered = hex;
  appendText(destination, rendered);
}
