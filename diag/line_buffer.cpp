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

static void copyBytes(char* to, const char* from, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) to[i] = from[i];
}

// Copies as if through a temporary. A text appended to itself is its own
// source: copied front to back, its first character would land on its NUL
// before the NUL is read, and the result would end without one. Copying back
// to front whenever the destination lies higher reads every byte first.
static void moveBytes(char* to, const char* from, std::uint32_t count) {
  if (reinterpret_cast<std::uintptr_t>(to) <= reinterpret_cast<std::uintptr_t>(from)) {
    copyBytes(to, from, count);
    return;
  }
  for (std::uint32_t i = count; i-- > 0;) to[i] = from[i];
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
  moveBytes(destination + oldLength, source, sourceLength + 1);  // the NUL travels along
}

void appendText(const char* source, char* destination) {
  appendText(destination, source);
}

char* emitUnderscore(char* cursor) {
  if (hexUnderscores != 0) *cursor++ = '_';
  return cursor;
}

char* emitHexByte(std::uint8_t value, char* cursor) {
  static const char digits[] = "0123456789ABCDEF";
  *cursor++ = digits[value >> 4];
  *cursor++ = digits[value & 15];
  return cursor;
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

void appendHex64(std::uint64_t value, char* destination) {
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
