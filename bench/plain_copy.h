#pragma once

#include <cstdint>

// The copy of copyBlocks written as plain C++ (8-byte words, then single
// bytes), compiled without auto-vectorisation: the same technique as the
// compiler writes it, for comparison.
void plainCopy(const void* source, void* destination, std::uint32_t count);
