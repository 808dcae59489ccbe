// The Windows services the programs call: which service an instruction
// calls, its parameters where the caller placed them, and the call run whole.
// On Linux the services are the stand-ins, routines of the program called by
// name; on Windows a program calls each through its import slot, the word the
// loader filled with the service's address in its DLL.
#pragma once

#include <cstdint>
#include <string>

#include "tools/step/session.h"

namespace step {

// Whether the view shows the calls of this service ("MessageBoxA", ...).
bool shownService(const std::string& name);

// The service a call or a jump calls, read before it runs: a routine of
// that name (a Linux stand-in), the service whose import slot it reads, or
// the one whose address the register it calls through holds (the compiler
// loads a slot into a register for a service called more than once). "" for
// any other instruction.
std::string serviceCalledAt(Session& session, const Instruction& instruction);

// The parameters as the caller placed them: "hWnd in RDI = 0x0, lpText in
// RSI "Hola programadores TOV", lpCaption in RDX "Mi función estatica",
// uType in ECX = 0x0".
std::string serviceArguments(Session& session, const std::string& service);

// What a service's call did to the stack: the bytes its return took off.
struct ServiceCall {
  std::uint64_t popped = 0;
};

// At a call of a service: says its parameters (and, on Windows, where its
// address came from; with shadow, on Windows x64, the 32 bytes the caller
// reserved for it), runs it whole and says what it returned. A box waits for
// its answer in between.
ServiceCall stepOverService(Session& session, const Instruction& call, const std::string& service,
                            bool shadow = false);

}  // namespace step
