// Reading objdump's text of an instruction: the text the view shows for it,
// in either syntax; its operands; and the address a memory operand names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/step/back_end.h"
#include "tools/step/listing.h"

namespace step {

enum class Syntax { Intel, Att };

// The instruction as the view shows it, from objdump's text of it: blanks as
// one, the program's names in place of addresses ("paddq mm0,QWORD PTR
// [konst1]", "paddq konst1(%rip),%mm0", "call showBox"), and the string move
// as "rep movsb". Comments are dropped.
std::string viewText(std::string_view objdump, Syntax syntax, const Listing* names = nullptr);

// objdump's Intel text taken apart: "movq", {"mm0", "QWORD PTR [rip+0x2d6d]"}.
struct Operands {
  std::string mnemonic;
  std::vector<std::string> operands;
};
Operands operandsOf(std::string_view intel);

// A register's value by its name in the Intel text (rsi, esi, rip, r8d...);
// empty when it is no general register.
std::optional<std::uint64_t> registerValue(const Registers& registers, std::string_view name,
                                           std::uint64_t nextInstruction);

// The address a memory operand of the Intel text names ("QWORD PTR
// [rip+0x2d6d]": the next instruction's address + 0x2d6d, as the processor
// computes it; "[rsi+0x8]"; "ds:0x404044"); empty when the instruction has
// none.
std::optional<std::uint64_t> memoryOperandAddress(const Instruction& instruction,
                                                  const Registers& registers);

// The EDX bits mmxSupported tests, read from its code (the Intel text of each
// instruction): a mask it ANDs or TESTs with, a bit it tests with BT, or the
// bit a right shift brings to bit 0 (SHR by 23, then AND 1). Empty when the
// code does something else.
std::optional<std::uint32_t> testedMask(const std::vector<std::string>& instructions);

}  // namespace step
