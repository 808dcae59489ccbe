#include "tools/step/calling_convention.h"

#include <iterator>

#include "tools/step/instruction_text.h"

namespace step {

namespace {

// The registers, first parameter first; those after them go on the stack.
#if defined(_WIN32)
const char* const wide[] = {"rcx", "rdx", "r8", "r9"};
const char* const narrow[] = {"ecx", "edx", "r8d", "r9d"};
#else
const char* const wide[] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
const char* const narrow[] = {"edi", "esi", "edx", "ecx", "r8d", "r9d"};
#endif
constexpr int inRegisters = wordSize == 4 ? 0 : static_cast<int>(std::size(wide));

#if defined(_WIN32) && defined(_WIN64)
const char* const inWords =
    "the x64 calling convention of Windows (first integer parameters in RCX, RDX, R8, R9)";
#elif defined(_WIN32)
const char* const inWords =
    "cdecl, the 32-bit convention of C and C++ (parameters on the stack, the first lowest; the "
    "caller takes them off)";
#else
const char* const inWords =
    "the x86-64 calling convention of Linux (first integer parameters in RDI, RSI, RDX, RCX, "
    "R8, R9)";
#endif

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// A 64-bit build's parameter register, "RDI" or "EDI".
std::string registerName(int index, bool narrowName) {
  return upper(narrowName ? narrow[index] : wide[index]);
}

// Where the parameters that are not in registers begin, above the stack
// pointer at the call: on Windows x64 past the caller's 32 bytes of shadow
// space.
constexpr std::uint64_t stackStart = shadowSpace ? 32 : 0;

std::uint64_t stackSlot(int index) {
  return stackStart + wordSize * static_cast<std::uint64_t>(index - inRegisters);
}

std::string slotName(std::uint64_t offset) {
  std::string said = "[";
  said += stackPointerName();
  if (offset != 0) {
    said += '+';
    said += std::to_string(offset);
  }
  return said += "]";
}

}  // namespace

std::string conventionInWords() {
  return inWords;
}

std::string stackPointerName() {
  return wordSize == 8 ? "RSP" : "ESP";
}

std::string frameBaseName() {
  return wordSize == 8 ? "RBP" : "EBP";
}

std::string argumentPlace(int index, bool narrowName) {
  if (stackParameters || index >= inRegisters) return slotName(stackSlot(index));
  return registerName(index, narrowName);
}

std::uint64_t argument(Session& session, int index) {
  const Registers registers = session.registers();
  if (stackParameters || index >= inRegisters)
    return session.readWord(registers.sp + stackSlot(index));
  return registerValue(registers, wide[index], 0).value_or(0);
}

std::string parameterRegister(int index, bool narrowName) {
  // Past the return address the call pushed.
  if (stackParameters || index >= inRegisters) return slotName(stackSlot(index) + wordSize);
  return registerName(index, narrowName);
}

std::uint64_t parameter(Session& session, int index) {
  const Registers registers = session.registers();
  if (stackParameters || index >= inRegisters)
    return session.readWord(registers.sp + wordSize + stackSlot(index));
  return registerValue(registers, wide[index], 0).value_or(0);
}

}  // namespace step
