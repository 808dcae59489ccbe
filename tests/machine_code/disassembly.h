// The machine code of a built program, as binutils' objdump reads it (AT&T
// syntax), with the program's symbols from nm: what the checks of the taught
// instructions need, in a form that does not depend on which registers the
// compiler chose.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace disassembly {

struct Operand {
  enum class Kind { Register, Immediate, Memory, Target };
  Kind kind;
  std::string text;        // as objdump wrote it
  std::string reg;         // Register: its name without '%'; Memory: the base register
  std::string index;       // Memory: the index register, if any
  std::string segment;     // Memory: "fs" for %fs:..., else empty
  std::int64_t value = 0;  // Immediate; Memory: the displacement; Target: the address
  bool indirect = false;   // written with '*' (an indirect call or jump)
  std::string symbol;      // Memory, Target, Immediate: the symbol at that address, if any
};

struct Instruction {
  std::uint64_t address;
  std::string mnemonic;  // with its prefixes: "rep movsb"
  std::vector<Operand> operands;
  std::string text;  // the whole line as objdump wrote it
};

struct Function {
  std::string name;  // see plainName
  std::vector<Instruction> code;
};

struct Program {
  std::string file;
  std::vector<Function> functions;
  const Function* find(const std::string& name) const;
};

// Tool names for a build: "" for the host's binutils, else the cross prefix
// ("i686-w64-mingw32-").
std::optional<Program> load(const std::string& toolPrefix, const std::string& file,
                            std::string& error);

// A symbol without what the toolchain adds to it: the C++ parameter list,
// the import prefix "__imp_", the 32-bit Windows underscore and "@N" suffix.
// "showBox(char const*, char const*, unsigned int)" and "_WinMain@16" become
// "showBox" and "WinMain".
std::string plainName(const std::string& symbol);

// The register's family on x86: "eax", "ax" and "al" are all "rax"; "r8d" is
// "r8". Other registers (mm0, xmm1, fs) are returned as they are.
std::string registerFamily(const std::string& reg);

// One instruction in a form that names no register the compiler chose:
// general registers become g1, g2, ... and SSE registers x1, x2, ... in the
// order of their first appearance in `names` (which the caller keeps across
// the instructions of one sequence); MMX registers, segment registers and
// immediates stay as they are, a memory operand that names a symbol becomes
// [symbol]. "movq 0x8(%rsi),%xmm1" may read "movq 0x8(g1),x2".
std::string shape(const Instruction& instruction, std::map<std::string, std::string>& names);

// A listing for failure messages.
std::string listing(const std::vector<Instruction>& code);

bool isBranch(const Instruction& instruction);  // call, jmp, jcc

}  // namespace disassembly
