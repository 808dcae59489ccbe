// The breakpoints of a program being stepped, kept the same way on every
// platform: each is int3 (0xCC) written over an instruction's first byte, and
// the byte it replaced is kept. That byte goes back when the breakpoint is
// cleared, for the single step of the instruction under it, and in place of
// the int3 in every read of the program's memory, so that the view never
// sees the int3.
//
// Only the platform can touch the program's code: a back end gives the two
// things it does there, read one byte and write one (ptrace on Linux, the
// Debug API on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "tools/step/back_end.h"

namespace step {

class Breakpoints {
 public:
  using ReadByte = std::function<std::uint8_t(Address)>;
  using WriteByte = std::function<void(Address, std::uint8_t)>;

  Breakpoints(ReadByte readByte, WriteByte writeByte);

  // A breakpoint at an address that has one already changes nothing, and
  // clearing one where there is none neither.
  void set(Address address);
  void clear(Address address);
  bool has(Address address) const;

  // The single step of the instruction under a breakpoint: lift puts the
  // program's own byte back (false, and nothing written, where there is no
  // breakpoint), rearm writes the int3 again after the step.
  bool lift(Address address);
  void rearm(Address address);

  // The size bytes read from the program at address: where an int3 of ours
  // lies among them, the program's own byte.
  void patchSavedBytes(Address address, std::uint8_t* buffer, std::size_t size) const;

 private:
  ReadByte readByte_;
  WriteByte writeByte_;
  std::map<Address, std::uint8_t> saved_;  // the byte under each int3
};

}  // namespace step
