// Windows-1252, the programs' single-byte code page, and UTF-8, what a Linux
// terminal and the registry's hive files hold: the one table and the one
// encoder of the Linux side.
//
// Every byte has a code point. 0x00-0x7F and 0xA0-0xFF keep their number;
// 0x80-0x9F are the code page's own characters (0x80 is U+20AC, 0xF3 stays
// U+00F3), except the five bytes it leaves undefined, 0x81 0x8D 0x8F 0x90
// 0x9D, which stand for the C1 control of the same number, as Windows maps
// them. So a text converts to UTF-8 and back byte for byte: the hive files
// rely on it.
//
// Text that is shown (a message box, the viewer's window) goes through
// shownAsUtf8 instead: every control character there — C0 but tab, DEL and
// the five C1 controls — becomes U+FFFD, so that no text can send a terminal
// its control sequences. Both forms agree on every other byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace windows1252 {

// The code point of a byte.
std::uint32_t codePoint(unsigned char byte);

// The byte whose code point is code; false when the code page has none.
bool byteOf(std::uint32_t code, char& byte);

// A byte as UTF-8 exactly: its code point's UTF-8 form, 1 to 3 bytes;
// returns how many it wrote.
std::size_t asUtf8(unsigned char byte, char utf8[3]);

// A byte as it is shown: a control character other than tab as U+FFFD,
// every other byte as asUtf8 writes it.
std::size_t shownAsUtf8(unsigned char byte, char utf8[3]);

}  // namespace windows1252
