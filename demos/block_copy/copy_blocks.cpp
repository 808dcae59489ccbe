#include "demos/block_copy/copy_blocks.h"

#include <cstddef>

void copyBlocks(const void* source, void* destination, std::uint32_t count) {
  const std::size_t blockBytes = count & ~15u;  // whole 16-byte blocks
  std::size_t singles = count & 15;             // bytes left after the last block
  // The block loop addresses both areas from their ends with one index that
  // runs from -blockBytes up to 0 (in unsigned arithmetic, which wraps): one
  // addition of 16 moves source and destination on and counts the block off,
  // and its zero result ends the loop. The two end addresses are then where
  // the tail starts.
  const char* sourceEnd = static_cast<const char*>(source) + blockBytes;
  char* destinationEnd = static_cast<char*>(destination) + blockBytes;
  std::size_t index = 0 - blockBytes;
  // The loop head sits on a 32-byte boundary, so that the whole loop lies in
  // one fetch block wherever the code around it ends up (a head straddling a
  // boundary ran up to a quarter slower in our measurements).
  // clang-format off
  asm volatile(
      "    test  %[index], %[index]\n"           // the loop tests before its first pass
      "    jz    2f\n"
      "    .p2align 5\n"
      "1:  movq  (%[src],%[index]), %%xmm0\n"    // xmm0 = the 8 bytes of the block
      "    movq  8(%[src],%[index]), %%xmm1\n"   // xmm1 = the 8 bytes after them
      "    movq  %%xmm0, (%[dst],%[index])\n"    // both loads come before the two stores
      "    movq  %%xmm1, 8(%[dst],%[index])\n"
      "    add   $16, %[index]\n"                // the next block; zero after the last
      "    jnz   1b\n"
      "2:  rep movsb\n"                          // the tail: one byte at a time, ascending
      : [src] "+S"(sourceEnd), [dst] "+D"(destinationEnd), [index] "+r"(index), "+c"(singles)
      :
      : "xmm0", "xmm1", "memory", "cc");
  // clang-format on
}
