#pragma once

#include <cstdint>

// Copies count bytes from source to destination (the regions must not
// overlap): 16-byte blocks, each as two 8-byte loads into SSE2 registers
// followed by two 8-byte stores, then the remaining count mod 16 bytes one at a
// time in ascending order. Neither address needs any alignment.
void copyBlocks(const void* source, void* destination, std::uint32_t count);
