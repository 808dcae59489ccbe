// Unbuffered-looking, allocation-free output for the stand-ins: bytes are
// gathered in a fixed buffer and written with write(2), never through stdio
// (whose first use allocates).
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
void putHex(OutputChannel& out, std::uint64_t value);  // 0x followed by uppercase digits
void flush(OutputChannel& out);

// One Windows-1252 byte as UTF-8 (1 to 3 bytes); undefined bytes become U+FFFD.
void putCp1252AsUtf8(OutputChannel& out, unsigned char byte);
// The same into utf8; returns how many bytes it holds.
std::size_t cp1252AsUtf8(unsigned char byte, char utf8[3]);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that the next file or socket the process opens cannot take its number and
// receive what is meant for standard output or error. Called first thing at
// start-up.
void openClosedStandardDescriptors();
