/*
 * Gathers output in one fixed buffer per descriptor and writes it out when the buffer is full or
 * flush is called. The other put forms and the number writers all end in the counted put, which
 * fills the buffer. Bytes still held when the process ends are lost unless flush ran before.
 */
#include "platform/linux/output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

OutputChannel standardOutput{1, 0, {}};
OutputChannel standardError{2, 0, {}};

void flush(OutputChannel& out) {
  std::size_t done = 0;
  while (done < out.used) {
    ssize_t n = write(out.fd, out.bytes + done, out.used - done);
    if (n < 0 && errno == EINTR) continue;
    // A closed terminal, or a pipe whose reader is gone (EPIPE: the start-up
    // ignores SIGPIPE): the output is dropped and the program goes on.
    if (n <= 0) break;
    // write may take fewer bytes than offered, so the next round starts after those it took.
    done += static_cast<std::size_t>(n);
  }
  // Emptied even after a failed write: put relies on finding room after a flush and would
  // otherwise loop forever copying nothing.
  out.used = 0;
}

void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, the ones below being open by now.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // If open returned another number, the descriptor is copied onto fd and the spare one closed.
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void put(OutputChannel& out, const char* bytes, std::size_t count) {
  while (count > 0) {
    // Flushes only when more bytes are waiting, so a buffer filled exactly stays until the next
    // put or flush.
    if (out.used == sizeof out.bytes) flush(out);
    std::size_t n = sizeof out.bytes - out.used;
    if (n > count) n = count;
    std::memcpy(out.bytes + out.used, bytes, n);
    out.used += n;
    bytes += n;
    count -= n;
  }
}

void put(OutputChannel& out, const char* text) {
  put(out, text, std::strlen(text));
}

void put(OutputChannel& out, char c) {
  put(out, &c, 1);
}

void putDecimal(OutputChannel& out, std::int64_t value) {
  char digits[24];
  int n = 0;
  // Negated as unsigned because the magnitude of the lowest 64-bit value, 2^63, does not fit the
  // signed type.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
  // Runs at least once, so zero prints as "0"; digits are stored lowest first and printed
  // backwards.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) put(out, '-');
  while (n > 0) put(out, digits[--n]);
}

void putHex(OutputChannel& out, std::uint64_t value) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 15];
    value >>= 4;
  } while (value != 0);
  put(out, "0x");
  while (n > 0) put(out, digits[--n]);
}

// Code points of 0x80..0x9F in Windows-1252; 0 marks the five undefined bytes.
static const std::uint16_t cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::size_t cp1252AsUtf8(unsigned char byte, char utf8[3]) {
  // Byte 0xF3 keeps its number and gives C3 B3; byte 0x81 has a 0 entry and gives EF BF BD.
  std::uint32_t code = byte;
  if (byte >= 0x80 && byte < 0xA0)
    code = cp1252High[byte - 0x80] ? cp1252High[byte - 0x80] : 0xFFFD;
  if (code < 0x80) {
    utf8[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    utf8[0] = static_cast<char>(0xC0 | (code >> 6));
    utf8[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  utf8[0] = static_cast<char>(0xE0 | (code >> 12));
  utf8[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  utf8[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

void putCp1252AsUtf8(OutputChannel& out, unsigned char byte) {
  char utf8[3];
  put(out, utf8, cp1252AsUtf8(byte, utf8));
}
