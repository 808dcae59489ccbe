#include "demos/block_copy/copy_blocks.h"

#include <cstddef>

void copyBlocks(const void* source, void* destination, std::uint32_t count) {
  std::size_t blocks = count >> 4;   // whole 16-byte blocks
  std::size_t singles = count & 15;  // bytes left after the last block
  // clang-format off
  asm volatile(
      "    test  %[blocks], %[blocks]\n"  // the loop tests before its first pass
      "    jz    2f\n"
      "1:  movq  (%[src]), %%xmm0\n"      // xmm0 = the 8 bytes at source
      "    movq  8(%[src]), %%xmm1\n"     // xmm1 = the 8 bytes at source + 8
      "    movq  %%xmm0, (%[dst])\n"      // both loads come before the two stores
      "    movq  %%xmm1, 8(%[dst])\n"
      "    add   $16, %[src]\n"           // on to the next block
      "    add   $16, %[dst]\n"
      "    dec   %[blocks]\n"             // count the block off
      "    jnz   1b\n"
      "2:  rep movsb\n"                   // the tail: one byte at a time, ascending,
                                          // from where the blocks ended
      : [src] "+S"(source), [dst] "+D"(destination), [blocks] "+r"(blocks), "+c"(singles)
      :
      : "xmm0", "xmm1", "memory", "cc");
  // clang-format on
}
