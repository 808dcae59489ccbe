/*
 * Gathers output in one fixed buffer per descriptor and hands it to write(2) when the buffer is
 * full or flush is called. The text, character and number printers all end in the counted put, the
 * one place that fills the buffer. Bytes still held when the process ends are lost unless flush
 * has run.
 */
#include "platform/common/output.h"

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
    done += static_cast<std::size_t>(n);
  }
  // Emptied even after a failed write, so put always finds room again and its loop ends.
  out.used = 0;
}

void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, the ones below being open by now.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void put(OutputChannel& out, const char* bytes, std::size_t count) {
  while (count > 0) {
    // Flushes only when another byte needs room: 4096 bytes put into an empty channel stay there
    // until the next put or flush.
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

std::size_t decimalDigits(std::uint64_t value, char digits[20]) {
  char reversed[20];
  std::size_t n = 0;
  // Runs at least once, so 0 gives "0"; the largest value, 2^64 - 1, fills all 20 places.
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

// The n < 16 test comes first because a shift by 64 bits is undefined. For 0x1A5, n stops at 3, as
// 0x1A5 >> 12 is 0.
std::size_t hexDigits(std::uint64_t value, char digits[16], std::size_t atLeast) {
  std::size_t n = 1;
  while (n < 16 && (n < atLeast || (value >> (4 * n)) != 0)) ++n;
  for (std::size_t i = 0; i < n; ++i)
    digits[i] = "0123456789ABCDEF"[value >> (4 * (n - 1 - i)) & 15];
  return n;
}

void putDecimal(OutputChannel& out, std::int64_t value) {
  if (value < 0) put(out, '-');
  // Negated as unsigned, since the lowest int64_t has no positive counterpart; it becomes 2^63.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char digits[20];
  put(out, digits, decimalDigits(magnitude, digits));
}

void putHex(OutputChannel& out, std::uint64_t value) {
  char digits[16];
  put(out, "0x");
  put(out, digits, hexDigits(value, digits));
}

void putHexByte(OutputChannel& out, unsigned char byte) {
  char digits[16];
  put(out, digits, hexDigits(byte, digits, 2));
}
