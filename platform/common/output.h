// Allocation-free output for the Linux stand-ins and the viewer: bytes are
// gathered in a fixed buffer and written with write(2), never through stdio
// (whose first use allocates). Also the one set of number printers of the
// Linux side.
#pragma once

#include <cstddef>
#include <cstdint>

struct OutputChannel {
  int fd;
  std::size_t used;
  char bytes[4096];
};

extern OutputChannel standardOutput;
extern OutputChannel standardError;

void put(OutputChannel& out, const char* bytes, std::size_t count);
void put(OutputChannel& out, const char* text);  // up to its NUL
void put(OutputChannel& out, char c);
void putDecimal(OutputChannel& out, std::int64_t value);
void putHex(OutputChannel& out, std::uint64_t value);     // 0x followed by uppercase digits
void putHexByte(OutputChannel& out, unsigned char byte);  // two uppercase digits
void flush(OutputChannel& out);

// The digits of a number, most significant first, written into digits (no
// NUL); each returns how many it wrote. Decimal has no leading zeros;
// hexadecimal is uppercase and has at least `atLeast` digits (1 to 16).
std::size_t decimalDigits(std::uint64_t value, char digits[20]);
std::size_t hexDigits(std::uint64_t value, char digits[16], std::size_t atLeast = 1);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that the next file or socket the process opens cannot take its number and
// receive what is meant for standard output or error. Called first thing at
// start-up.
void openClosedStandardDescriptors();
