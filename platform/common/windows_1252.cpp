/*
 * Converts single bytes to code points and back, and writes them as UTF-8. One table serves both
 * directions: codePoint indexes it and byteOf searches it. The two UTF-8 functions share one
 * encoder and differ only in whether control characters are replaced first.
 */
#include "platform/common/windows_1252.h"

namespace windows1252 {

// Code points of 0x80..0x9F; the undefined bytes keep their own number.
static const std::uint16_t highRow[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

static constexpr std::uint32_t replacementCharacter = 0xFFFD;

std::uint32_t codePoint(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? highRow[byte - 0x80] : byte;
}

bool byteOf(std::uint32_t code, char& byte) {
  // The range 0x80 to 0x9F is left to the search: 0x81 is in the table and maps to itself, while
  // 0x80 is not and yields false.
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    byte = static_cast<char>(code);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (highRow[i] == code) {
      byte = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// The UTF-8 form of a code point below U+10000.
static std::size_t utf8Of(std::uint32_t code, char utf8[3]) {
  if (code < 0x80) {
    utf8[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    utf8[0] = static_cast<char>(0xC0 | (code >> 6));
    utf8[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  // For example 0x20AC becomes E2 82 AC.
  utf8[0] = static_cast<char>(0xE0 | (code >> 12));
  utf8[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  utf8[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

std::size_t asUtf8(unsigned char byte, char utf8[3]) {
  return utf8Of(codePoint(byte), utf8);
}

std::size_t shownAsUtf8(unsigned char byte, char utf8[3]) {
  const std::uint32_t code = codePoint(byte);
  // Tested on the code point, not the byte: 0x80 is 0x20AC and stays, 0x81 is replaced.
  const bool control = (code < 0x20 && code != '\t') || (code >= 0x7F && code < 0xA0);
  return utf8Of(control ? replacementCharacter : code, utf8);
}

}  // namespace windows1252
