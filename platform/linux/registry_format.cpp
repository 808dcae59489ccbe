/*
 * Turns a registry tree into hive file text and back. formatHive writes through appendKey, which
 * calls itself for subkeys, and appendValue, which picks the plainest form that still gives back
 * the same type and bytes. parseHive reads line by line: a [key] line sets the current key, and a
 * value line, joined with its continuations, is stored in that key. The tree holds Windows-1252
 * and the file UTF-8, so names and quoted texts are converted both ways.
 */
#include "platform/linux/registry_format.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/common/output.h"
#include "platform/linux/registry_text.h"

namespace registry {

namespace {

constexpr char hiveHeader[] = "Windows Registry Editor Version 5.00";
constexpr std::size_t hexLineWidth = 76;
constexpr char byteOrderMark[] = "\xEF\xBB\xBF";  // U+FEFF in UTF-8

// ---- writing ----

std::string quoted(std::string_view cp1252) {
  std::string out = "\"";
  // Escaping byte by byte after the conversion cannot hit the middle of a character: the bytes of
  // a longer UTF-8 character are all 0x80 or more.
  for (char c : utf8FromCp1252(cp1252)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// One line of text ending in its only NUL: what "text" says exactly.
bool isPlainText(std::string_view data) {
  if (data.empty() || data.back() != '\0') return false;
  // Without the cast, a letter such as 0xF1 would be negative where char is signed and count as a
  // control character. The final NUL is left out of the loop; a second one inside fails the test.
  for (std::size_t i = 0; i + 1 < data.size(); ++i)
    if (static_cast<unsigned char>(data[i]) < 0x20) return false;
  return true;
}

// A number in hexadecimal, at least `atLeast` digits: the project's printer's
// digits in the lower case this format writes (setting the case bit leaves
// the digits 0 to 9 as they are).
void appendHex(std::string& out, std::uint32_t number, std::size_t atLeast) {
  char digits[16];
  const std::size_t count = hexDigits(number, digits, atLeast);
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>(digits[i] | 0x20);
}

// lineStart is where the current line begins in out, so the value's name and prefix count towards
// the width. After "a"=hex: (8 characters) each byte adds 3, and 23 bytes make 77, the first
// length over 76, so the line breaks there. A continuation counts its two blanks and breaks after
// 25 bytes (2 + 75 = 77).
void appendHexList(std::string& out, std::size_t lineStart, std::string_view data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    appendHex(out, static_cast<unsigned char>(data[i]), 2);
    // No comma follows the last byte: readHexList would refuse the empty number after it.
    if (i + 1 == data.size()) break;
    out += ',';
    if (out.size() - lineStart > hexLineWidth) {
      out += "\\\n  ";
      lineStart = out.size() - 2;
    }
  }
}

void appendValue(std::string& out, const Value& value) {
  std::size_t lineStart = out.size();
  out += value.name.empty() ? std::string("@") : quoted(value.name);
  out += '=';
  if (value.type == REG_SZ && isPlainText(value.data)) {
    // The NUL is left off here and put back by readValueLine.
    out += quoted(std::string_view(value.data).substr(0, value.data.size() - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    std::uint32_t number = 0;
    // The data is little-endian, so the last byte goes in first: 04 03 02 01 becomes 01020304.
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
    out += "dword:";
    appendHex(out, number, 8);
  } else if (value.type == REG_BINARY) {
    out += "hex:";
    appendHexList(out, lineStart, value.data);
  } else {
    // This also takes a REG_SZ that is not plain text, as hex(1):, and a REG_DWORD that is not
    // four bytes long, as hex(4):.
    out += "hex(";
    appendHex(out, value.type, 1);
    out += "):";
    appendHexList(out, lineStart, value.data);
  }
  out += '\n';
}

// Writes the key and everything below it; path holds the key's path from
// the root in UTF-8, and is left as it was found.
void appendKey(std::string& out, const Key& key, std::string& path, bool isRoot) {
  // Keys below the root get their line even without values, since an empty key would otherwise be
  // lost from the file. The root needs none: parseHive is given it ready-made.
  if (!isRoot || std::any_of(key.values.begin(), key.values.end(),
                             [](const Value& value) { return !isGap(value); })) {
    out += '[';
    out += path;
    out += "]\n";
    for (const Value& value : key.values)
      if (!isGap(value)) appendValue(out, value);
    out += '\n';
  }
  const std::size_t pathLength = path.size();
  for (const auto& subkey : key.subkeys) {
    if (isGap(subkey)) continue;
    path += '\\';
    path += utf8FromCp1252(subkey->name);
    appendKey(out, *subkey, path, false);
    // One buffer serves the whole walk; without this cut the next sibling would be written below
    // this subkey.
    path.resize(pathLength);
  }
}

// ---- reading ----

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Hands out lines as views into text, which must outlive them. LF and CRLF are both taken, even
// mixed, and a line end that closes the text does not give another empty line.
struct Reader {
  std::string_view text;
  std::size_t at = 0;
  int lineNumber = 0;

  bool nextLine(std::string_view& line) {
    if (at >= text.size()) return false;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    ++lineNumber;
    return true;
  }
};

bool fail(ParseError& error, int line, std::string reason) {
  error = ParseError{line, std::move(reason)};
  return false;
}

// A "quoted" text from text[at]; at moves past the closing quote.
bool readQuoted(std::string_view text, std::size_t& at, std::string& utf8) {
  utf8.clear();
  if (at >= text.size() || text[at] != '"') return false;
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return true;
    }
    if (c == '\\') {
      if (++at >= text.size() || (text[at] != '\\' && text[at] != '"')) return false;
      c = text[at];
    }
    utf8 += c;
  }
  return false;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to maxDigits hexadecimal digits, the whole of text.
bool readHexNumber(std::string_view text, std::size_t maxDigits, std::uint32_t& number) {
  // The callers allow at most 8 digits, which just fill 32 bits; with more, the shift would push
  // the first ones out. On false, number may hold part of the value.
  if (text.empty() || text.size() > maxDigits) return false;
  number = 0;
  for (char c : text) {
    int digit = hexDigit(c);
    if (digit < 0) return false;
    number = number << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

// "01,ff,0a" (blanks allowed around the bytes); nothing at all is no bytes.
bool readHexList(std::string_view text, std::string& bytes) {
  bytes.clear();
  text = trimmed(text);
  if (text.empty()) return true;
  // Each byte is two digits and a comma: room for all of them at once, and no
  // more, since the tree keeps these very bytes.
  bytes.reserve(text.size() / 3 + 1);
  for (;;) {
    std::size_t comma = text.find(',');
    std::uint32_t byte;
    // Without a comma, substr takes all that is left as the last byte. An empty place, as in
    // 01,,02, is refused.
    if (!readHexNumber(trimmed(text.substr(0, comma)), 2, byte)) return false;
    bytes += static_cast<char>(byte);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// Takes a value line with its continuations joined. It must not be empty, as line[0] is read
// unchecked; parseHive passes only lines starting with a quote or @. On a fault value may be
// partly filled, and parseHive drops it.
bool readValueLine(std::string_view line, int lineNumber, Value& value, ParseError& error) {
  std::size_t at = 0;
  std::string utf8;
  if (line[0] == '@') {
    value.name.clear();
    at = 1;
  } else {
    if (!readQuoted(line, at, utf8))
      return fail(error, lineNumber, "the value name is not a complete \"quoted\" text");
    if (!cp1252FromUtf8(utf8, value.name))
      return fail(error, lineNumber, "the value name is not Windows-1252 text");
    if (value.name.empty())
      return fail(error, lineNumber, "an empty value name (the default value is written @)");
    if (value.name.size() > longestValueName)
      return fail(error, lineNumber,
                  "a value name longer than " + std::to_string(longestValueName) + " characters");
  }
  std::string_view rest = trimmed(line.substr(at));
  if (rest.empty() || rest[0] != '=')
    return fail(error, lineNumber, "'=' expected after the value name");
  rest = trimmed(rest.substr(1));

  if (!rest.empty() && rest[0] == '"') {
    std::size_t end = 0;
    if (!readQuoted(rest, end, utf8) || !trimmed(rest.substr(end)).empty())
      return fail(error, lineNumber, "the data is not a complete \"quoted\" text");
    if (!cp1252FromUtf8(utf8, value.data))
      return fail(error, lineNumber, "the text is not Windows-1252 text");
    value.data += '\0';
    value.type = REG_SZ;
    return true;
  }
  if (rest.substr(0, 6) == "dword:") {
    std::uint32_t number;
    if (!readHexNumber(rest.substr(6), 8, number))
      return fail(error, lineNumber, "dword: needs 1 to 8 hexadecimal digits");
    value.data.clear();
    // Lowest byte first, the reverse of the loop in appendValue.
    for (int i = 0; i < 4; ++i) value.data += static_cast<char>(number >> (8 * i) & 0xFF);
    value.type = REG_DWORD;
    return true;
  }
  std::string_view list;
  if (rest.substr(0, 4) == "hex:") {
    value.type = REG_BINARY;
    list = rest.substr(4);
  } else if (rest.substr(0, 4) == "hex(") {
    // In hex(2):25,53 the mark is found at 5, so the type is the one character at 4 and the list
    // starts at 7.
    std::size_t close = rest.find("):");
    if (close == std::string_view::npos || !readHexNumber(rest.substr(4, close - 4), 8, value.type))
      return fail(error, lineNumber, "hex(type): needs the type as 1 to 8 hexadecimal digits");
    list = rest.substr(close + 2);
  } else {
    return fail(error, lineNumber, "the data must be \"text\", dword:, hex: or hex(type):");
  }
  if (!readHexList(list, value.data))
    return fail(error, lineNumber,
                "the bytes must be two-digit hexadecimal numbers separated by commas");
  return true;
}

// Follows the path down from the root, making missing keys on the way; the root's name alone
// selects the root. current changes only on success, but keys made before a fault stay in the
// tree.
bool readKeyLine(std::string_view line, int lineNumber, Key& root, Key*& current,
                 ParseError& error) {
  if (line.size() < 2 || line.back() != ']')
    return fail(error, lineNumber, "a [key] line must end in ']'");
  std::string_view path = line.substr(1, line.size() - 2);
  std::size_t cut = path.find('\\');
  if (!sameName(path.substr(0, cut), root.name))
    return path.substr(0, cut).empty()
               ? fail(error, lineNumber, "an empty key name in the path")
               : fail(error, lineNumber, "the key is not under " + root.name);
  // Each name below the root, found or made in turn.
  Key* key = &root;
  std::size_t depth = 0;
  std::string cp1252;
  while (cut != std::string_view::npos) {
    path.remove_prefix(cut + 1);
    cut = path.find('\\');
    std::string_view name = path.substr(0, cut);
    if (name.empty()) return fail(error, lineNumber, "an empty key name in the path");
    // Checked before the key is made, so a file cannot build a tree deeper than deepestKey, which
    // appendKey would have to walk by recursion.
    if (++depth > deepestKey)
      return fail(
          error, lineNumber,
          "the key lies more than " + std::to_string(deepestKey) + " levels below the hive's root");
    if (!cp1252FromUtf8(name, cp1252))
      return fail(error, lineNumber, "the key name is not Windows-1252 text");
    if (cp1252.size() > longestKeyName)
      return fail(error, lineNumber,
                  "a key name longer than " + std::to_string(longestKeyName) + " characters");
    key = &createSubkey(*key, cp1252);
  }
  current = key;
  return true;
}

}  // namespace

bool parseHive(std::string_view text, Key& root, ParseError& error) {
  if (text.substr(0, 3) == byteOrderMark) text.remove_prefix(3);
  Reader reader{text};
  std::string_view line;
  if (!reader.nextLine(line) || trimmed(line) != hiveHeader)
    return fail(error, 1, std::string("the first line must be \"") + hiveHeader + "\"");

  Key* current = nullptr;
  while (reader.nextLine(line)) {
    // Kept from before the continuations are read, so a fault anywhere in a long value is reported
    // at its first line.
    const int lineNumber = reader.lineNumber;
    std::string_view content = trimmed(line);
    if (content.empty() || content[0] == ';') continue;
    if (content[0] == '[') {
      if (!readKeyLine(content, lineNumber, root, current, error)) return false;
      continue;
    }
    if (content[0] != '"' && content[0] != '@')
      return fail(error, lineNumber, "neither a [key] line nor a \"name\"= or @= value line");
    if (current == nullptr) return fail(error, lineNumber, "a value before the first [key] line");

    // A line ending in a backslash goes on in the next one.
    std::string joined(content);
    while (!joined.empty() && joined.back() == '\\') {
      joined.pop_back();
      if (!reader.nextLine(line)) return fail(error, lineNumber, "the file ends inside a value");
      joined += trimmed(line);
    }
    Value value;
    if (!readValueLine(joined, lineNumber, value, error)) return false;
    setValue(*current, std::move(value));
  }
  return true;
}

FileStyle styleOf(std::string_view text) {
  FileStyle style;
  style.byteOrderMark = text.substr(0, 3) == byteOrderMark;
  const std::size_t end = text.find('\n');
  // Only the first line end is looked at, so it decides for a file with mixed ones. end > 0 keeps
  // the look back inside a text that starts with a line feed.
  style.crlf = end != std::string_view::npos && end > 0 && text[end - 1] == '\r';
  return style;
}

void formatHive(const Key& root, FileStyle style, std::string& out) {
  out.assign(hiveHeader).append("\n\n");
  std::string path = utf8FromCp1252(root.name);
  appendKey(out, root, path, true);
  if (!style.crlf && !style.byteOrderMark) return;

  std::string styled = style.byteOrderMark ? byteOrderMark : "";
  // Room for one carriage return per 16 characters is an estimate; with shorter lines the string
  // grows by itself.
  styled.reserve(styled.size() + out.size() + (style.crlf ? out.size() / 16 : 0));
  for (char c : out) {
    if (c == '\n' && style.crlf) styled += '\r';
    styled += c;
  }
  out.swap(styled);
}

std::string formatHive(const Key& root, FileStyle style) {
  std::string out;
  formatHive(root, style, out);
  return out;
}

}  // namespace registry
