#include "tools/step/calling_convention.h"

#include "tools/step/instruction_text.h"

namespace step {

namespace {

// The registers, first parameter first. (A 32-bit program passes its
// parameters on the stack, below.)
#if defined(_WIN32)
const char* const wide[] = {"rcx", "rdx", "r8", "r9"};
const char* const narrow[] = {"ecx", "edx", "r8d", "r9d"};
const char* const inWords =
    "the x64 calling convention of Windows (first integer parameters in RCX, RDX, R8, R9)";
#else
const char* const wide[] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
const char* const narrow[] = {"edi", "esi", "edx", "ecx", "r8d", "r9d"};
const char* const inWords =
    "the x86-64 calling convention of Linux (first integer parameters in RDI, RSI, RDX, RCX, "
    "R8, R9)";
#endif

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

}  // namespace

std::string conventionInWords() {
  return inWords;
}

std::string parameterRegister(int index, bool narrowName) {
  if (wordSize == 4) return "[ESP+" + std::to_string(4 * (index + 1)) + "]";
  return upper(narrowName ? narrow[index] : wide[index]);
}

std::uint64_t parameter(Session& session, int index) {
  // cdecl and stdcall: above the return address, the first parameter lowest.
  if (wordSize == 4) return session.readWord(session.registers().sp + 4 * (index + 1));
  return registerValue(session.registers(), wide[index], 0).value_or(0);
}

}  // namespace step
