// How the stepping view writes what it shows: values in the collection's
// notation, texts by the collection's one rule, its two columns, and the one
// way it reads a number a learner gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace step {

// The collection's notation: hexadecimal digits, upper case, in groups of four
// joined by "_": grouped(0x1122334455667788) is "1122_3344_5566_7788",
// grouped(0xBFEBFBFF, 8) is "BFEB_FBFF".
std::string grouped(std::uint64_t value, int digits = 16);

// An address or a register as a debugger writes it: "0x55555555529e".
std::string hex(std::uint64_t value);
// A small value as the view writes a parameter: "0x40".
std::string hexUpper(std::uint64_t value);

// Windows-1252 bytes as a quoted text, in UTF-8. Every byte a message box
// shows as it is, the view shows as it is; where a box shows U+FFFD (a
// control character), the view writes the byte itself, since it exists to
// show what memory holds: \0, \r, \n, \xNN.
std::string shownText(std::string_view bytes);

// "1 single byte", "6 single bytes".
std::string counted(std::uint64_t count, std::string_view singular);

// A line of the view: the instruction, then what it did, in a second column.
std::string column(std::string_view instruction, std::string_view rest);

// A number as a learner writes it: decimal without leading zeros (8388608,
// 0), or hexadecimal after 0x or 0X (0x0080_0000, 0X800000), the digits
// grouped by single "_" between them if one likes. Nothing else: no sign, no
// blanks, no empty text. Empty when the text is no such number or does not
// fit in 64 bits.
std::optional<std::uint64_t> parseNumber(std::string_view text);

// What parseNumber takes, for a message that refuses a value.
extern const char* const numberForms;

}  // namespace step
