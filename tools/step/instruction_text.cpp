#include "tools/step/instruction_text.h"

#include <cctype>
#include <regex>

#include "tools/step/notation.h"

namespace step {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::string blanksAsOne(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') c = ' ';
    if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
  }
  return trimmed(out);
}

// A 32-bit program writes the addresses of its data into its instructions:
// as a value (the address itself, "mov DWORD PTR [esp+0x4],0x404044", AT&T
// "$0x404044") and, in the AT&T order, as an absolute memory operand
// ("movq 0x404008,%mm0", "call *0x4071a8"). Each becomes the program's name
// for it: "OFFSET messageCaption", "$messageCaption", "num1", "*MessageBoxA".
// Short numbers are left as they are (a count, an offset, a mask), and so is
// a number before a register in parentheses (an offset from a register).
std::string withAddressesNamed(const std::string& text, Syntax syntax, const Listing& names) {
  static const std::regex number("(^|[ ,])([$*]?)0x([0-9a-f]{6,16})\\b");
  std::string out;
  auto from = text.cbegin();
  for (std::sregex_iterator at(text.begin(), text.end(), number), end; at != end; ++at) {
    const std::smatch& found = *at;
    const auto after = found[0].second;
    const std::string prefix = found[2];
    const bool value = prefix == "$" || (syntax == Syntax::Intel && prefix.empty());
    const std::uint64_t address = std::stoull(found[3], nullptr, 16);
    std::string name = value ? "" : names.importAt(address);
    if (name.empty()) name = names.nameAt(address);
    if (value && name.find('(') != std::string::npos) name = shortName(name);  // a routine's
    // An address is named where the listing names it exactly; memory may be
    // named "phrase + 8".
    const bool exact = !name.empty() && name.find(" + ") == std::string::npos;
    const bool operand = syntax == Syntax::Att || !found[1].str().empty();
    if (!operand || (after != text.cend() && *after == '(') || name.empty() || (value && !exact))
      continue;
    out.append(from, found[0].first);
    out += found[1].str();
    if (syntax == Syntax::Intel)
      out += "OFFSET " + name;
    else
      out += prefix + name;
    from = after;
  }
  out.append(from, text.cend());
  return out;
}

}  // namespace

std::string viewText(std::string_view objdump, Syntax syntax, const Listing* names) {
  // objdump names what a rip-relative operand points at in a comment:
  // "# 5010 <konst1>".
  static const std::regex comment("# [0-9a-f]+ <([^>+]+)>");
  std::string named;
  std::cmatch found;
  if (std::regex_search(objdump.data(), objdump.data() + objdump.size(), found, comment))
    named = found[1];
  std::string text = blanksAsOne(objdump.substr(0, objdump.find('#')));

  // A call's or a jump's target by its name, without the parameter list.
  static const std::regex target(" ([0-9a-f]+) <([^>(]+)(\\([^>]*\\))?>");
  text = std::regex_replace(text, target, " $2");

  if (syntax == Syntax::Intel) {
    static const std::regex ripRelative("\\[rip[+-]0x[0-9a-f]+\\]");
    if (!named.empty()) text = std::regex_replace(text, ripRelative, "[" + named + "]");
    static const std::regex stringMove(
        "^rep movs BYTE PTR es:\\[[er]di\\],BYTE PTR ds:\\[[er]si\\]$");
    text = std::regex_replace(text, stringMove, "rep movsb");
    // A 32-bit program names its data and import slots by absolute address.
    if (names != nullptr) {
      static const std::regex absolute("ds:0x([0-9a-f]+)");
      std::smatch at;
      if (std::regex_search(text, at, absolute)) {
        const std::uint64_t address = std::stoull(at[1], nullptr, 16);
        std::string name = names->importAt(address);
        if (name.empty()) name = names->nameAt(address);
        if (!name.empty()) text = at.prefix().str() + "ds:[" + name + "]" + at.suffix().str();
      }
    }
  } else {
    static const std::regex ripRelative("-?0x[0-9a-f]+\\(%rip\\)");
    if (!named.empty()) text = std::regex_replace(text, ripRelative, named + "(%rip)");
    static const std::regex stringMove("^rep movsb %ds:\\(%[er]si\\),%es:\\(%[er]di\\)$");
    text = std::regex_replace(text, stringMove, "rep movsb");
  }
  if (names != nullptr) text = withAddressesNamed(text, syntax, *names);
  return text;
}

Operands operandsOf(std::string_view intel) {
  Operands parsed;
  const std::string text = blanksAsOne(intel.substr(0, intel.find('#')));
  const auto blank = text.find(' ');
  parsed.mnemonic = text.substr(0, blank);
  if (blank == std::string::npos) return parsed;
  std::string rest = text.substr(blank + 1);
  // "rep movs ...": the prefix and the instruction it repeats.
  if (parsed.mnemonic == "rep" || parsed.mnemonic == "repz" || parsed.mnemonic == "repnz") {
    const auto next = rest.find(' ');
    parsed.mnemonic += ' ';
    parsed.mnemonic += rest.substr(0, next);
    rest = next == std::string::npos ? "" : rest.substr(next + 1);
  }
  std::size_t start = 0;
  while (start <= rest.size() && !rest.empty()) {
    const auto comma = rest.find(',', start);
    parsed.operands.push_back(trimmed(rest.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parsed;
}

std::optional<std::uint64_t> registerValue(const Registers& r, std::string_view name,
                                           std::uint64_t nextInstruction) {
  struct Name {
    const char* wide;
    const char* narrow;
    std::uint64_t Registers::*field;
  };
  static const Name names[] = {
      {"rax", "eax", &Registers::ax},   {"rbx", "ebx", &Registers::bx},
      {"rcx", "ecx", &Registers::cx},   {"rdx", "edx", &Registers::dx},
      {"rsi", "esi", &Registers::si},   {"rdi", "edi", &Registers::di},
      {"rbp", "ebp", &Registers::bp},   {"rsp", "esp", &Registers::sp},
      {"r8", "r8d", &Registers::r8},    {"r9", "r9d", &Registers::r9},
      {"r10", "r10d", &Registers::r10}, {"r11", "r11d", &Registers::r11},
      {"r12", "r12d", &Registers::r12}, {"r13", "r13d", &Registers::r13},
      {"r14", "r14d", &Registers::r14}, {"r15", "r15d", &Registers::r15},
  };
  // The instruction pointer, as an operand, is the address of the next
  // instruction: the processor has moved past this one when it computes it.
  if (name == "rip" || name == "eip") return nextInstruction;
  for (const Name& n : names) {
    if (name == n.wide) return r.*n.field;
    if (name == n.narrow) return r.*n.field & 0xFFFFFFFF;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> memoryOperandAddress(const Instruction& instruction,
                                                  const Registers& registers) {
  const std::string text = instruction.intel.substr(0, instruction.intel.find('#'));
  const auto open = text.find('[');
  const auto close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) {
    // An absolute address: "QWORD PTR ds:0x404044".
    static const std::regex absolute("ds:0x([0-9a-f]+)");
    std::smatch at;
    if (std::regex_search(text, at, absolute)) return std::stoull(at[1], nullptr, 16);
    return std::nullopt;
  }
  // base + index*scale + displacement, each part optional: "rsi+0x8",
  // "rip+0x2d6d", "ebp-0x8", "rax+rax*1+0x0".
  const std::string expression = text.substr(open + 1, close - open - 1);
  std::uint64_t address = 0;
  std::size_t at = 0;
  char sign = '+';
  while (at < expression.size()) {
    std::size_t end = expression.find_first_of("+-", at);
    if (end == std::string::npos) end = expression.size();
    const std::string part = expression.substr(at, end - at);
    std::uint64_t value;
    if (part.starts_with("0x")) {
      value = std::stoull(part.substr(2), nullptr, 16);
    } else {
      const auto star = part.find('*');
      const auto base = registerValue(registers, part.substr(0, star), instruction.next);
      if (!base) return std::nullopt;
      value = *base * (star == std::string::npos ? 1 : std::stoull(part.substr(star + 1)));
    }
    address = sign == '+' ? address + value : address - value;
    if (end < expression.size()) sign = expression[end];
    at = end + 1;
  }
  return address;
}

std::optional<std::uint32_t> testedMask(const std::vector<std::string>& instructions) {
  int shift = 0;
  for (const std::string& text : instructions) {
    const Operands parsed = operandsOf(text);
    if (parsed.operands.size() != 2) continue;
    const std::string& target = parsed.operands[0];
    if (target != "eax" && target != "edx" && target != "al" && target != "ah") continue;
    const std::string& operand = parsed.operands[1];
    std::uint64_t value;
    if (operand.starts_with("0x") && operand.size() > 2 &&
        operand.find_first_not_of("0123456789abcdef", 2) == std::string::npos)
      value = std::stoull(operand.substr(2), nullptr, 16);
    else if (!operand.empty() && operand.find_first_not_of("0123456789") == std::string::npos)
      value = std::stoull(operand);
    else
      continue;
    const int offset = shift + (target == "ah" ? 8 : 0);
    if (parsed.mnemonic == "shr") {
      shift += static_cast<int>(value);
    } else if (parsed.mnemonic == "and" || parsed.mnemonic == "test") {
      return static_cast<std::uint32_t>((value << offset) & 0xFFFFFFFF);
    } else if (parsed.mnemonic == "bt") {
      return static_cast<std::uint32_t>(1ULL << (value + offset));
    }
  }
  if (shift == 31) return 1u << 31;  // SHR by 31 alone leaves bit 31 as the answer
  return std::nullopt;
}

}  // namespace step
