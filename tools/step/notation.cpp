/*
 * Turns numbers and bytes into the text the view prints, and reads typed numbers back. The
 * functions share no state and do not call one another, so each can be changed alone. Only
 * parseNumber can refuse its input, which it does with an empty optional.
 */
#include "tools/step/notation.h"

#include <cstdio>

#include "platform/common/windows_1252.h"

namespace step {

// Works from the highest digit down and drops bits above the digits asked for. With digits 8, a
// "_" follows i = 4 only, giving "BFEB_FBFF". More than 16 digits would shift by 64 bits or more,
// which is undefined.
std::string grouped(std::uint64_t value, int digits) {
  static const char hexDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = digits - 1; i >= 0; --i) {
    text += hexDigits[(value >> (4 * i)) & 15];
    if (i > 0 && i % 4 == 0) text += '_';
  }
  return text;
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string hexUpper(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string shownText(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    char utf8[3];
    const std::size_t length = windows1252::shownAsUtf8(byte, utf8);
    // U+FFFD in UTF-8 is how shownAsUtf8 marks a byte without a visible form; such bytes are
    // escaped below.
    const bool control = length == 3 && std::string_view(utf8, 3) == "\xEF\xBF\xBD";
    if (!control) {
      out.append(utf8, length);
    } else if (byte == 0) {
      out += "\\0";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  return out + "\"";
}

std::string counted(std::uint64_t count, std::string_view singular) {
  return std::to_string(count) + " " + std::string(singular) + (count == 1 ? "" : "s");
}

std::string column(std::string_view instruction, std::string_view rest) {
  std::string line = "  " + std::string(instruction);
  // A longer instruction is not cut; it pushes the second column right, still one blank apart.
  if (instruction.size() < 34) line.append(34 - instruction.size(), ' ');
  return line + " " + std::string(rest);
}

const char* const numberForms =
    "decimal without leading zeros (8388608), or hexadecimal after 0x or 0X (0x0080_0000, "
    "0X800000), the digits grouped by single \"_\" if you like";

// A bare "0x" is too short for the first branch and falls to the leading-zero refusal.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;  // 0010, 08: octal to some readers, decimal to others
  }
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  std::uint64_t value = 0;
  char before = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c == '_' && before != '_') {
      before = c;
      continue;
    } else
      return std::nullopt;
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. At
    // 1844674407370955161 in base 10, a further 5 still fits, but a 6 is refused.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
    before = c;
  }
  return value;
}

}  // namespace step
