// The program's listing: PROGRAM.lst, which the build writes beside each
// program it makes (tools/step/make_listing.cmake, which describes the
// format). It holds objdump's text of the routines the view watches, in both
// syntaxes, and the names those routines use, with their addresses: all the
// view knows of the program before it runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace step {

using Address = std::uint64_t;

struct Instruction {
  Address address = 0;
  Address next = 0;  // the address right after it
  std::string
      intel;  // objdump's text, Intel order: "paddq  mm0,QWORD PTR [rip+0x2d6d]  # 5010 <konst1>"
  std::string att;               // the same instruction as objdump writes it in the AT&T order
  std::string mnemonic() const;  // "paddq", "rep" for "rep movs ..."
};

struct Symbol {
  enum Kind { Routine, Entry, Data, Import };
  Kind kind;
  Address address = 0;
  Address size = 0;
  std::string name;  // as objdump -C writes it: "showBox(char const*, char const*, unsigned int)"
};

// A routine's name without its parameter list or stdcall suffix: "showBox",
// "WinMain" (of "WinMain@16" or "_WinMain@16" too).
std::string shortName(std::string_view name);

class Listing {
 public:
  // Reads a listing's text; on failure, error says what is wrong with it.
  static Listing parse(std::string_view text, std::string& error);

  std::string program;  // the program file's name: "mmx_arith", "mmx_arith.exe"
  std::string build;    // "Linux x86-64", "Windows x86", "Windows x64"
  std::uint64_t codeSize = 0;
  std::string codeSha256;
  Address imageBase = 0;  // where the listing's addresses assume the program's first byte
  std::string objdump;    // the version of objdump that wrote the text

  // Moves every address by the distance between where the program was loaded
  // and imageBase (a position-independent program lies elsewhere each run).
  void relocate(std::int64_t by);

  // The routine or service entry of that short name, or nullptr.
  const Symbol* routine(std::string_view name) const;
  // The instructions of a routine, in order.
  std::vector<const Instruction*> instructionsOf(const Symbol& routine) const;
  const Instruction* instructionAt(Address address) const;
  // The routine whose code holds an address, or nullptr.
  const Symbol* routineHolding(Address address) const;
  // The name of what lies at an address, as a debugger writes it: "num1",
  // "phrase + 8", "WinMain(HINSTANCE__*, HINSTANCE__*, char*, int) + 46";
  // "" when no symbol of the listing holds it.
  std::string nameAt(Address address) const;
  // The service whose import slot lies at an address (Windows), or "".
  std::string importAt(Address address) const;
  // The instruction that ends right where an address begins (the call before
  // a return address), or nullptr.
  const Instruction* instructionBefore(Address address) const;

  const std::vector<Symbol>& symbols() const { return symbols_; }

 private:
  std::vector<Symbol> symbols_;
  std::map<Address, Instruction> instructions_;
};

// Whether a listing belongs to a program file: its name, its build and the
// bytes of its code section. Empty when it does; else why not, for a message.
// The code section is found in the program file itself (ELF or PE), so that
// a stripped program still matches the listing made before it was stripped.
std::string mismatch(const Listing& listing, std::string_view programFileName,
                     std::string_view programBytes, std::string_view build);

// The bytes of a program file's .text section (ELF64, PE32 or PE32+); false
// when the file is none of those or has no .text.
bool codeSection(std::string_view file, std::string_view& code);

}  // namespace step
