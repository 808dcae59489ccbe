// Where parameters travel, by the calling convention of the build's programs:
// at a call, where the caller has put each one; at a routine's first
// instruction, where the routine finds it. And what else the build's
// convention asks of a call, for the lines that show it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/step/session.h"

namespace step {

// The build's programs are Windows programs (the Windows services are
// reached through import slots, a call made by the system's conventions).
#if defined(_WIN32)
inline constexpr bool windowsBuild = true;
#else
inline constexpr bool windowsBuild = false;
#endif
// A 32-bit program passes its parameters on the stack (cdecl for its own
// routines, stdcall for the Windows services, which take them off as they
// return); a 64-bit program passes the first ones in registers.
inline constexpr bool stackParameters = wordSize == 4;
// The x64 convention of Windows: the caller reserves 32 bytes above the
// return address, where the called routine may keep its four register
// parameters ("shadow space").
inline constexpr bool shadowSpace = windowsBuild && wordSize == 8;

// "the x86-64 calling convention of Linux (first integer parameters in RDI,
// RSI, RDX, RCX, R8, R9)"
std::string conventionInWords();

// The stack pointer's and the frame base's names: "RSP", "ESP"; "RBP", "EBP".
std::string stackPointerName();
std::string frameBaseName();

// At a call, before it runs: where the caller has put parameter `index` (0
// the first), "RDI" (or its 32-bit name, "EDI") or "[ESP+8]", and its value.
std::string argumentPlace(int index, bool narrow = false);
std::uint64_t argument(Session& session, int index);

// At a routine's first instruction, after the call pushed the return
// address: where the routine finds parameter `index`, and its value.
std::string parameterRegister(int index, bool narrow = false);
std::uint64_t parameter(Session& session, int index);

}  // namespace step
