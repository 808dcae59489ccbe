/*
 * Copies front to back, sixteen bytes a turn, then the rest: 38 bytes make two blocks and six
 * singles.
 */
#include "bench/plain_copy.h"

#include <cstring>

void plainCopy(const void* source, void* destination, std::uint32_t count) {
  auto* from = static_cast<const unsigned char*>(source);
  auto* to = static_cast<unsigned char*>(destination);
  for (std::uint32_t blocks = count >> 4; blocks > 0; --blocks) {
    std::uint64_t low, high;
    // Going through memcpy keeps these 8-byte accesses valid at any alignment.
    std::memcpy(&low, from, 8);
    std::memcpy(&high, from + 8, 8);
    std::memcpy(to, &low, 8);
    std::memcpy(to + 8, &high, 8);
    from += 16;
    to += 16;
  }
  for (std::uint32_t singles = count & 15; singles > 0; --singles) *to++ = *from++;
}
