// Where a routine finds its first integer parameters, at its first
// instruction, by the calling convention of the build's programs.
#pragma once

#include <cstdint>
#include <string>

#include "tools/step/session.h"

namespace step {

// "the x86-64 calling convention of Linux (first integer parameters in RDI,
// RSI, RDX, RCX, R8, R9)"
std::string conventionInWords();
// The register of parameter `index` (0 the first), by its 64-bit name (RDI)
// or its 32-bit one (EDI).
std::string parameterRegister(int index, bool narrow = false);
// Its value at the routine's first instruction.
std::uint64_t parameter(Session& session, int index);

}  // namespace step
