// The part of the processor state the compiler does not look after: the x87
// register file, which is also where the MMX registers live.
//
// The MMX demos keep their running value in MM0 from one inline-assembly
// statement to the next, behind the compiler's back, across calls to the
// diagnostic output. The services below that output (Windows, or the stand-in
// layer and the C library) may use the x87 unit, and the calling conventions
// let them. So the output saves the whole x87/MMX state on entry and puts it
// back on exit.
//
// FNSAVE/FRSTOR rather than FXSAVE/FXRSTOR: the output runs before the
// programs' MMX check, and a processor old enough to lack MMX also lacks
// FXSAVE, while every processor with an x87 unit has FNSAVE. FNSAVE also
// leaves the unit initialised (empty register stack), which is the state the
// calling conventions promise to a called routine; after MMX instructions
// every register is tagged in use and any x87 load would overflow.
//
// The flags and the general registers need no such care: the compiler keeps
// nothing in the flags across a call, and the calling convention restores
// the registers it keeps values in.
#pragma once

struct MachineState {
  unsigned char x87[108];  // the 32-bit protected-mode FNSAVE image
};

[[gnu::always_inline]] inline void saveMachineState(MachineState& state) {
  asm volatile("fnsave %0" : "=m"(state.x87) : : "memory");
}

[[gnu::always_inline]] inline void restoreMachineState(const MachineState& state) {
  asm volatile("frstor %0" : : "m"(state.x87) : "memory");
}
