#include "platform/linux/registry_text.h"

#include <cstdint>

#include "platform/common/windows_1252.h"

namespace registry {

std::string utf8FromCp1252(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size() + cp1252.size() / 4);
  char utf8[3];
  for (char c : cp1252) out.append(utf8, windows1252::asUtf8(static_cast<unsigned char>(c), utf8));
  return out;
}

bool cp1252FromUtf8(std::string_view utf8, std::string& cp1252) {
  cp1252.clear();
  for (std::size_t i = 0; i < utf8.size();) {
    // Runs of ASCII, most of every hive, are the same in both.
    std::size_t run = i;
    while (run < utf8.size() && static_cast<unsigned char>(utf8[run]) < 0x80) ++run;
    cp1252.append(utf8.data() + i, run - i);
    i = run;
    if (i == utf8.size()) break;

    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code;
    std::size_t length;
    if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      length = 3;
    } else {
      return false;  // four-byte forms have no Windows-1252 character either
    }
    if (i + length > utf8.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms are not well-formed.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800)) return false;
    char byte;
    if (!windows1252::byteOf(code, byte)) return false;
    cp1252 += byte;
    i += length;
  }
  return true;
}

// The capital of a Windows-1252 letter, itself for every other byte.
static constexpr unsigned char capitalOf(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A:  // š
      return 0x8A;
    case 0x9C:  // œ
      return 0x8C;
    case 0x9E:  // ž
      return 0x8E;
    case 0xFF:  // ÿ
      return 0x9F;
    default:
      return c;
  }
}

// capitalOf for every byte, looked up: names are compared and hashed often.
struct Capitals {
  unsigned char of[256];
  constexpr Capitals() : of() {
    for (int c = 0; c < 256; ++c) of[c] = capitalOf(static_cast<unsigned char>(c));
  }
};
static constexpr Capitals capitals;

static unsigned char upper(char c) {
  return capitals.of[static_cast<unsigned char>(c)];
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // most names are written the same way each time
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

std::size_t nameHash(std::string_view name) {
  // FNV-1a over the capitals.
  std::uint64_t hash = 14695981039346656037u;
  for (char c : name) {
    hash ^= upper(c);
    hash *= 1099511628211u;
  }
  return static_cast<std::size_t>(hash ^ (hash >> 32));
}

}  // namespace registry
