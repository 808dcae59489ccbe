// The program frame: the one record every program installs as its very first
// statement, and the place where every raised failure ends.
//
// A routine that cannot complete calls raiseFailure(code). The raise never
// returns: it abandons everything the program placed on the stack after the
// frame, unlinks the frame and continues at reportUnhandledFailure, which shows
// "Unhandled exception error." and ends the process with exit code 0. The code
// travels with the raise but is never shown.
//
// The frame is also a structured-exception-handling registration record: its
// first two words are "next record" and "handler". On 32-bit Windows it heads
// the thread's handler chain (the first word of the thread information block)
// and its handler declines every processor fault, so faults reach the system's
// default handling unchanged. Elsewhere the chain is the program's own single
// head word and no handler is registered with the platform: a processor fault
// ends the process the platform's default way (on Linux, by its signal).
#pragma once

#include <windows.h>

#include <cstdint>

typedef std::uint32_t FailureCode;

// The failure codes raised in this system.
inline constexpr FailureCode Overflow = 1;      // an append or conversion would exceed the capacity
inline constexpr FailureCode OutOfRange = 3;    // a line buffer over fewer than 16 bytes
inline constexpr FailureCode NullPointer = 21;  // an append given a null buffer or text

struct ProgramFrame;

// Five machine words, lowest address first. Words 1 and 2 are the system's
// registration record (next record, handler).
struct ProgramFrame {
  ProgramFrame* link;          // the chain's head before installation
  PEXCEPTION_ROUTINE handler;  // programFrameHandler: how the frame is recognised
  const void* context;         // the program's static record; nothing reads it
  void* savedFrameBase;        // the body's frame base, restored by a raise
  void (*resume)();            // reportUnhandledFailure, where a raise continues
};

// The frame's exception routine, called by the platform only. It is declared
// with the platform's own routine type, calling convention included (on 32-bit
// Windows the callee removes the four arguments), so that a definition that
// does not match what the platform calls cannot compile.
EXCEPTION_ROUTINE programFrameHandler;
[[noreturn]] void raiseFailure(FailureCode code);
[[noreturn]] void reportUnhandledFailure();

// Fills the frame and makes it the head of the handler chain.
void linkProgramFrame(ProgramFrame* frame, void* bodyFrameBase);

// Places the frame on the body's stack, directly below the body's stack
// position, where it stays until the process ends. It is expanded in the body
// itself (always inline) so that the reserved words belong to the body's stack
// frame, not to a routine that has already returned.
[[gnu::always_inline]] inline void installProgramFrame() {
  auto* frame = static_cast<ProgramFrame*>(__builtin_alloca(sizeof(ProgramFrame)));
  linkProgramFrame(frame, __builtin_frame_address(0));
}
