/*
 * Turns the text that nm and objdump print for a program into functions, instructions and typed
 * operands, and writes instructions back in a form free of register choice. load runs both tools,
 * builds an address-to-name map from nm, then walks objdump's lines and adds each instruction to
 * the function whose header came last. Operand symbols come from objdump's own annotations or from
 * that map. shape works on the parsed result and relies on a name map kept by the caller, so one
 * register keeps one name through a sequence.
 */
#include "tests/machine_code/disassembly.h"

#include <array>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace disassembly {

namespace {

// True only when the command ends with status 0. Whatever it printed before failing stays in
// output, where load picks it up for the error message.
bool runTool(const std::string& command, std::string& output) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return false;
  std::array<char, 65536> chunk;
  std::size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0)
    output.append(chunk.data(), got);
  // release gives up ownership, so pclose runs once, here, where its status is needed, and not
  // again in the deleter.
  return pclose(pipe.release()) == 0;
}

// A number as objdump writes it ("0x10", "-0x8", "16"); 0 for anything else
// (objdump's "(bad)" in data it took for code).
std::uint64_t parseNumber(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789abcdefx") != std::string::npos)
    return 0;
  // Base 0 lets the prefix decide, so "0x10" and "16" both give 16. For "-0x8" the result wraps to
  // 2^64 - 8, which the callers' cast to a signed type turns into -8.
  std::uint64_t magnitude = std::stoull(digits, nullptr, 0);
  return negative ? 0 - magnitude : magnitude;
}

bool isHex(const std::string& text) {
  std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
  return !digits.empty() && digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Commas inside parentheses do not split: "0x8(%rax,%rbx,4),%mm0" gives "0x8(%rax,%rbx,4)" and
// "%mm0". An empty piece before a comma is kept, so for the inside of "(,%rbx,4)" the index is
// still the second part.
std::vector<std::string> splitOperands(const std::string& text) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string current;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// The order of the tests matters: the '*' comes off first, then immediates, plain registers and
// branch targets are recognised, and what remains is taken as memory.
Operand parseOperand(std::string text, bool branch) {
  Operand o{};
  o.text = text;
  if (!text.empty() && text[0] == '*') {
    o.indirect = true;
    text = text.substr(1);
  }
  if (!text.empty() && text[0] == '$') {
    o.kind = Operand::Kind::Immediate;
    o.value = static_cast<std::int64_t>(parseNumber(text.substr(1)));
    return o;
  }
  const bool hasParen = text.find('(') != std::string::npos;
  const std::size_t colon = text.find(':');
  if (!text.empty() && text[0] == '%' && !hasParen && colon == std::string::npos) {
    o.kind = Operand::Kind::Register;
    o.reg = text.substr(1);
    return o;
  }
  // Only a direct branch reads a bare number as a target; elsewhere it is an absolute memory
  // address.
  if (branch && !o.indirect && isHex(text)) {
    o.kind = Operand::Kind::Target;
    // The added "0x" makes parseNumber read "401000" as hexadecimal and not as decimal.
    o.value = static_cast<std::int64_t>(parseNumber(text.rfind("0x", 0) == 0 ? text : "0x" + text));
    return o;
  }
  // "%fs:0x0" gives segment "fs" and value 0; "-0x8(%rbp,%rax,4)" gives value -8, reg "rbp" and
  // index "rax". The scale survives only in text.
  o.kind = Operand::Kind::Memory;
  if (text[0] == '%' && colon != std::string::npos) {
    o.segment = text.substr(1, colon - 1);
    text = text.substr(colon + 1);
  }
  const std::size_t open = text.find('(');
  o.value = static_cast<std::int64_t>(parseNumber(text.substr(0, open)));
  if (open != std::string::npos) {
    auto inside = splitOperands(text.substr(open + 1, text.find(')') - open - 1));
    if (!inside.empty() && !inside[0].empty()) o.reg = inside[0].substr(1);
    if (inside.size() > 1 && !inside[1].empty()) o.index = inside[1].substr(1);
  }
  return o;
}

// Words that load joins to the word after them when it builds the mnemonic.
const std::set<std::string> prefixes = {"rep", "repz",    "repe",   "repnz",  "repne", "lock",
                                        "bnd", "notrack", "data16", "addr32", "cs",    "ds",
                                        "es",  "ss",      "fs",     "gs"};

std::string hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

}  // namespace

// Names are stored without parameter lists, so overloads share one and the first in the file wins.
// The pointer refers into functions and is good only while that vector is unchanged.
const Function* Program::find(const std::string& name) const {
  for (const auto& f : functions)
    if (f.name == name) return &f;
  return nullptr;
}

// The steps depend on their order: "__imp__MessageBoxA@16" loses the import prefix, then the
// underscore, then "@16", leaving "MessageBoxA".
std::string plainName(const std::string& symbol) {
  std::string name = symbol;
  if (name.rfind("__imp_", 0) == 0) name = name.substr(6);
  if (name.rfind("_imp_", 0) == 0) name = name.substr(5);  // as nm -C shows it for x86
  const std::string anonymous = "(anonymous namespace)::";
  if (name.rfind(anonymous, 0) == 0) name = name.substr(anonymous.size());
  std::size_t paren = name.find('(');
  // A parenthesis at the very start is left alone, since cutting there would empty the name.
  if (paren != std::string::npos && paren > 0) name = name.substr(0, paren);
  // The '@' is the sign that the underscore was added, so this must run before the suffix is
  // removed; "_start" keeps its underscore.
  if (name.size() > 1 && name[0] == '_' && name[1] != '_' && name.find('@') != std::string::npos)
    name = name.substr(1);
  static const std::regex stdcallSuffix("@[0-9]+$");
  name = std::regex_replace(name, stdcallSuffix, "");
  return name;
}

std::string registerFamily(const std::string& reg) {
  // Built once, on the first call. "ah" maps to "rax" as "al" does, so equal families mean the
  // same full register, not the same bytes.
  static const std::map<std::string, std::string> families = [] {
    std::map<std::string, std::string> m;
    for (const char* r : {"a", "b", "c", "d"}) {
      std::string x = r;
      for (const auto& alias : {"r" + x + "x", "e" + x + "x", x + "x", x + "l", x + "h"})
        m[alias] = "r" + x + "x";
    }
    for (const char* r : {"si", "di", "bp", "sp"}) {
      std::string x = r;
      for (const auto& alias : {"r" + x, "e" + x, x, x + "l"}) m[alias] = "r" + x;
    }
    for (int i = 8; i < 16; ++i) {
      std::string x = "r" + std::to_string(i);
      for (const auto& alias : {x, x + "d", x + "w", x + "b"}) m[alias] = x;
    }
    return m;
  }();
  auto found = families.find(reg);
  return found == families.end() ? reg : found->second;
}

bool isBranch(const Instruction& i) {
  return i.mnemonic == "call" || i.mnemonic == "jmp" ||
         (i.mnemonic.size() >= 2 && i.mnemonic[0] == 'j');
}

std::optional<Program> load(const std::string& toolPrefix, const std::string& file,
                            std::string& error) {
  std::string symbolsText, code;
  // Standard error is merged in so that a failure message can quote it.
  if (!runTool(toolPrefix + "nm -C '" + file + "' 2>&1", symbolsText)) {
    error = toolPrefix + "nm could not read " + file + ": " + symbolsText;
    return std::nullopt;
  }
  // The options -w and --no-show-raw-insn keep each instruction on one line without its bytes, the
  // layout that instructionLine matches.
  if (!runTool(toolPrefix + "objdump -d -w -C --no-show-raw-insn '" + file + "' 2>&1", code)) {
    error = toolPrefix + "objdump could not read " + file + ": " + code.substr(0, 400);
    return std::nullopt;
  }

  std::map<std::uint64_t, std::string> symbols;
  std::istringstream symbolLines(symbolsText);
  static const std::regex symbolLine("^([0-9a-fA-F]+) (\\S) (.+)$");
  for (std::string line; std::getline(symbolLines, line);) {
    std::smatch m;
    // Undefined symbols have no address in nm's output, so they are skipped here.
    if (!std::regex_match(line, m, symbolLine)) continue;
    std::uint64_t address = std::stoull(m[1].str(), nullptr, 16);
    std::string name = m[3].str();
    // The first name at an address wins, except that one starting with a dot, such as ".text",
    // gives way to a later one.
    if (!symbols.count(address) || symbols[address][0] == '.') symbols[address] = name;
  }
  auto symbolAt = [&](std::uint64_t address) {
    auto found = symbols.find(address);
    return found == symbols.end() ? std::string() : found->second;
  };

  Program program;
  program.file = file;
  static const std::regex functionLine("^([0-9a-f]+) <(.*)>:$");
  static const std::regex instructionLine("^ *([0-9a-f]+):\t(.*)$");
  static const std::regex comment("#\\s*(?:0x)?([0-9a-f]+)\\s*<([^>]*)>");
  static const std::regex branchTarget("^(\\*?)(?:0x)?([0-9a-f]+) <(.*)>$");
  std::istringstream lines(code);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, functionLine)) {
      program.functions.push_back(Function{plainName(m[2].str()), {}});
      continue;
    }
    if (program.functions.empty() || !std::regex_match(line, m, instructionLine)) continue;
    Instruction instruction{};
    instruction.address = std::stoull(m[1].str(), nullptr, 16);
    instruction.text = m[2].str();
    std::string body = instruction.text;
    std::string commentSymbol;
    std::smatch c;
    std::size_t hash = body.find('#');
    // In "movq 0x2ef0(%rip),%mm0  # 404010 <num1>" the annotation supplies "num1". It is cut off
    // before the operands are split, or it would end up in the last one.
    if (hash != std::string::npos) {
      std::string tail = body.substr(hash);
      if (std::regex_search(tail, c, comment)) {
        commentSymbol = c[2].str();
      }
      body = body.substr(0, hash);
    }
    std::istringstream words(body);
    std::string word;
    // "rep movsb %ds:(%rsi),%es:(%rdi)" reads "rep", a prefix, then "movsb", and stops with the
    // operands left over.
    while (words >> word) {
      if (!instruction.mnemonic.empty()) instruction.mnemonic += ' ';
      instruction.mnemonic += word;
      if (!prefixes.count(word)) break;
    }
    std::string rest;
    std::getline(words, rest);
    // Without operands nothing but blanks is found: this erases the whole string, and the next
    // line's npos + 1 wraps to 0, which is harmless on an empty string.
    rest.erase(0, rest.find_first_not_of(' '));
    rest.erase(rest.find_last_not_of(' ') + 1);
    const bool branch = isBranch(instruction);
    std::smatch t;
    // A target such as "401136 <showBox(char const*)>" is matched whole, because parseOperand
    // would take its parenthesis for a memory operand.
    if (branch && std::regex_match(rest, t, branchTarget)) {
      Operand o{};
      o.kind = Operand::Kind::Target;
      o.text = rest;
      o.indirect = !t[1].str().empty();
      o.value = static_cast<std::int64_t>(std::stoull(t[2].str(), nullptr, 16));
      // A jump inside a C++ function may carry "copyBlocks(...)+0x20"; plainName later cuts at the
      // parenthesis, so only value tells where in the function it lands.
      o.symbol = t[3].str();
      instruction.operands.push_back(o);
    } else if (!rest.empty()) {
      for (const auto& part : splitOperands(rest)) {
        Operand o = parseOperand(part, branch);
        if (o.kind == Operand::Kind::Memory) {
          if (o.reg == "rip" && !commentSymbol.empty()) {
            o.symbol = commentSymbol;
          } else if (o.reg.empty() && o.index.empty() && o.segment.empty()) {
            o.symbol = symbolAt(static_cast<std::uint64_t>(o.value));
          }
        } else if (o.kind == Operand::Kind::Immediate || o.kind == Operand::Kind::Target) {
          // Only an exact match with a symbol's address gives a name, as for an immediate that is
          // the address of a function.
          o.symbol = symbolAt(static_cast<std::uint64_t>(o.value));
        }
        instruction.operands.push_back(o);
      }
    }
    program.functions.back().code.push_back(instruction);
  }
  // A file that yields no functions is an error, so a returned Program holds at least one.
  if (program.functions.empty()) {
    error = toolPrefix + "objdump found no code in " + file;
    return std::nullopt;
  }
  return program;
}

std::string shape(const Instruction& instruction, std::map<std::string, std::string>& names) {
  auto rename = [&](const std::string& reg) -> std::string {
    if (reg.empty() || reg == "rip" || reg == "eip") return reg.empty() ? reg : "%" + reg;
    if (reg.rfind("mm", 0) == 0 || reg.rfind("st", 0) == 0) return "%" + reg;
    const bool sse = reg.rfind("xmm", 0) == 0;
    // General registers are keyed by family, so "eax" and "rax" share one name within a sequence.
    const std::string family = sse ? reg : registerFamily(reg);
    auto found = names.find(family);
    if (found != names.end()) return found->second;
    // Each kind is numbered on its own: with rsi as g1 and xmm0 as x1 in names, rdi becomes g2 and
    // xmm1 becomes x2.
    int count = 0;
    for (const auto& [_, given] : names)
      if (given[0] == (sse ? 'x' : 'g')) ++count;
    return names[family] = (sse ? "x" : "g") + std::to_string(count + 1);
  };
  std::string out = instruction.mnemonic;
  for (std::size_t i = 0; i < instruction.operands.size(); ++i) {
    const Operand& o = instruction.operands[i];
    out += i == 0 ? " " : ",";
    if (o.indirect) out += "*";
    switch (o.kind) {
      case Operand::Kind::Register:
        out += rename(o.reg);
        break;
      case Operand::Kind::Immediate:
        out += "$" +
               (o.symbol.empty() ? hex(static_cast<std::uint64_t>(o.value)) : plainName(o.symbol));
        break;
      case Operand::Kind::Target:
        out += o.symbol.empty() ? hex(static_cast<std::uint64_t>(o.value)) : plainName(o.symbol);
        break;
      case Operand::Kind::Memory:
        if (!o.segment.empty()) out += "%" + o.segment + ":";
        // The symbol replaces displacement and registers alike, so "0x2ef0(%rip)" and an absolute
        // address both become "[num1]".
        if (!o.symbol.empty()) {
          out += "[" + plainName(o.symbol) + "]";
        } else {
          // A zero displacement is left out beside a register, giving "(g1)", but printed when it
          // stands alone, as in "%fs:0x0". Negative ones print as "-0x8", not as a wrapped 64-bit
          // number.
          if (o.value != 0 || (o.reg.empty() && o.index.empty()))
            out += o.value < 0 ? "-" + hex(static_cast<std::uint64_t>(-o.value))
                               : hex(static_cast<std::uint64_t>(o.value));
          if (!o.reg.empty() || !o.index.empty()) {
            out += "(" + rename(o.reg);
            // An index without a base prints as "(,g1)", since rename leaves an empty name empty.
            if (!o.index.empty()) out += "," + rename(o.index);
            out += ")";
          }
        }
        break;
    }
  }
  return out;
}

// Prints objdump's own text, so a failure shows the real registers and not the names from shape.
std::string listing(const std::vector<Instruction>& code) {
  std::ostringstream out;
  for (const auto& i : code) out << "  " << std::hex << i.address << ":  " << i.text << "\n";
  return out.str();
}

}  // namespace disassembly
