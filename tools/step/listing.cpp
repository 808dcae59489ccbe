/*
 * Reads a listing, header records followed by objdump's instructions in Intel and AT&T syntax,
 * into symbols and a map of instructions ordered by address, and answers lookups by name or
 * address. parse builds the Listing; mismatch compares it with a program file by name, build, and
 * the size and hash of the .text section, which codeSection finds in an ELF or PE file. relocate
 * shifts the stored addresses by one offset, and the lookups work on the shifted ones from then
 * on. The pointers they return lead into the Listing and last no longer than it does.
 */
#include "tools/step/listing.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "tools/step/sha256.h"

namespace step {

// With no blank or tab, as in "ret", the search gives npos and substr takes the whole text.
std::string Instruction::mnemonic() const {
  const auto end = intel.find_first_of(" \t");
  return intel.substr(0, end);
}

// Cuts a name down to what stands before its parameter list. The order matters: "@16" and " const"
// go first, because the list is recognised by a closing parenthesis at the very end.
std::string shortName(std::string_view name) {
  std::string text(name);
  if (const auto at = text.rfind('@');
      at != std::string::npos && at + 1 < text.size() &&
      text.find_first_not_of("0123456789", at + 1) == std::string::npos)
    text.erase(at);  // WinMain@16: stdcall's count of parameter bytes
  if (text.size() > 6 && text.ends_with(" const")) text.erase(text.size() - 6);
  if (!text.empty() && text.back() == ')') {
    // Walks back from the last ")" to the "(" that matches it, so nested parentheses go too:
    // "run(void (*)(int))" comes down to depth 0 only at its first "(" and becomes "run".
    int depth = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
      if (text[i] == ')') ++depth;
      if (text[i] == '(' && --depth == 0) {
        text.erase(i);
        break;
      }
    }
  }
  return text;
}

namespace {

// Takes bare hex digits, without "0x". Sixteen of them fill 64 bits, so longer text is refused
// rather than overflowing. After a false, value may hold the digits read so far.
bool hexNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    value = value << 4 | digit;
  }
  return true;
}

// The first word of a line and the rest after one blank.
std::pair<std::string_view, std::string_view> firstWord(std::string_view line) {
  // Only the first blank splits, so a C++ name with blanks in it stays whole in the rest. Both
  // views point into line.
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return {line, {}};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

// objdump's line of an instruction: "    1270:\tpush   rbp".
bool instructionLine(std::string_view line, Address& address, std::string_view& text) {
  // The tab after the colon tells an instruction from a routine's heading such as
  // "0000000000001270 <main>:", which has none. text becomes a view into line, to be copied before
  // line changes.
  const auto start = line.find_first_not_of(' ');
  const auto colon = line.find(":\t");
  if (start == std::string_view::npos || colon == std::string_view::npos || colon < start)
    return false;
  if (!hexNumber(line.substr(start, colon - start), address)) return false;
  text = line.substr(colon + 2);
  return !text.empty();
}

}  // namespace

// Once "intel" or "att" is met, the remaining lines are read as instructions, so records have to
// come before. A bad record ends the parse with an empty Listing and the line number and reason in
// error; an empty error means success.
Listing Listing::parse(std::string_view text, std::string& error) {
  Listing listing;
  error.clear();
  std::istringstream in{std::string(text)};
  std::string section;            // "", "intel" or "att"
  // Stays valid as instructions are added, since inserting into a map does not move its elements.
  Instruction* before = nullptr;  // the instruction before, in objdump's block
  bool versioned = false;
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return Listing{};
  };
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (line == "intel" || line == "att") {
      section = line;
      before = nullptr;
      continue;
    }
    if (!section.empty()) {
      Address address;
      std::string_view instruction;
      if (!instructionLine(line, address, instruction)) {
        before = nullptr;  // a routine's heading: the next block begins
        continue;
      }
      // An address met in both sections gives one entry: the first section creates it, the second
      // fills in the other syntax.
      Instruction& entry = listing.instructions_[address];
      entry.address = address;
      (section == "intel" ? entry.intel : entry.att) = std::string(instruction);
      // Where an instruction ends is known only once the following one is read: 1270 followed by
      // 1271 gets next = 1271. The second test keeps an address repeated in a row from becoming
      // its own next.
      if (before != nullptr && before != &entry) before->next = address;
      before = &entry;
      continue;
    }
    const auto [key, rest] = firstWord(line);
    if (!versioned) {
      if (key != "listing" || rest != "1")
        return fail("not a listing of the stepping view (it begins \"listing 1\")");
      versioned = true;
    } else if (key == "program") {
      listing.program = rest;
    } else if (key == "build") {
      listing.build = rest;
    } else if (key == "objdump") {
      listing.objdump = rest;
    } else if (key == "code") {
      const auto [size, hash] = firstWord(rest);
      // The size is hexadecimal. A SHA-256 in hex has 64 digits; only that length is checked here,
      // not the digits.
      if (!hexNumber(size, listing.codeSize) || hash.size() != 64)
        return fail("\"code\" takes the code's size and its SHA-256");
      listing.codeSha256 = hash;
    } else if (key == "image-base") {
      if (!hexNumber(rest, listing.imageBase)) return fail("\"image-base\" takes an address");
    } else if (key == "function" || key == "entry" || key == "data" || key == "import") {
      Symbol symbol;
      symbol.kind = key == "function" ? Symbol::Routine
                    : key == "entry"  ? Symbol::Entry
                    : key == "data"   ? Symbol::Data
                                      : Symbol::Import;
      auto [address, afterAddress] = firstWord(rest);
      std::string_view name = afterAddress;
      // An import record carries no size: its name follows the address directly.
      if (symbol.kind != Symbol::Import) {
        const auto [size, afterSize] = firstWord(afterAddress);
        if (!hexNumber(size, symbol.size)) return fail("no size of " + std::string(key));
        name = afterSize;
      }
      if (!hexNumber(address, symbol.address) || name.empty())
        return fail("\"" + std::string(key) + "\" takes an address" +
                    (symbol.kind == Symbol::Import ? "" : ", a size") + " and a name");
      symbol.name = name;
      listing.symbols_.push_back(symbol);
    } else {
      return fail("no record \"" + std::string(key) + "\"");
    }
  }
  if (!versioned) return fail("it is empty");
  // mismatch needs these three to compare; objdump and image-base may be left out.
  if (listing.program.empty() || listing.build.empty() || listing.codeSha256.empty())
    return fail("it does not name its program, its build and its code");
  // The last instruction of a routine ends where the routine does.
  for (const Symbol& symbol : listing.symbols_) {
    if (symbol.kind != Symbol::Routine) continue;
    // Only an instruction still without a next gets the end, as the last one of a block does:
    // 0x1290 for a routine at 0x1270 of size 0x20.
    const Address end = symbol.address + symbol.size;
    for (auto at = listing.instructions_.lower_bound(symbol.address);
         at != listing.instructions_.end() && at->first < end; ++at)
      if (at->second.next == 0) at->second.next = end;
  }
  return listing;
}

// Moved by 0x555555554000, address 0x1270 becomes 0x555555555270; a negative offset wraps around
// and so subtracts. Instruction pointers taken before a move are invalid after it, because the map
// is replaced.
void Listing::relocate(std::int64_t by) {
  if (by == 0) return;
  imageBase += by;
  for (Symbol& symbol : symbols_) symbol.address += by;
  // The keys of a map cannot be changed in place, so the entries move into a new one.
  std::map<Address, Instruction> moved;
  for (auto& [address, instruction] : instructions_) {
    instruction.address += by;
    // 0 means that no next is known, and has to stay 0.
    if (instruction.next != 0) instruction.next += by;
    moved.emplace(instruction.address, std::move(instruction));
  }
  instructions_ = std::move(moved);
}

// name must already be in its short form, since only the symbol's side is shortened. Overloads
// share a short name; the first in the listing is returned.
const Symbol* Listing::routine(std::string_view name) const {
  for (const Symbol& symbol : symbols_)
    if ((symbol.kind == Symbol::Routine || symbol.kind == Symbol::Entry) &&
        shortName(symbol.name) == name)
      return &symbol;
  return nullptr;
}

std::vector<const Instruction*> Listing::instructionsOf(const Symbol& routine) const {
  std::vector<const Instruction*> found;
  for (auto at = instructions_.lower_bound(routine.address);
       at != instructions_.end() && at->first < routine.address + routine.size; ++at)
    found.push_back(&at->second);
  return found;
}

const Instruction* Listing::instructionAt(Address address) const {
  const auto at = instructions_.find(address);
  return at == instructions_.end() ? nullptr : &at->second;
}

const Instruction* Listing::instructionBefore(Address address) const {
  // lower_bound gives the first entry at or after address, so the candidate is the one before it.
  // It counts only if it ends exactly there: for a call at 0x1280 whose next is 0x1285, the return
  // address 0x1285 finds the call, while 0x1284 gives null.
  auto at = instructions_.lower_bound(address);
  if (at == instructions_.begin()) return nullptr;
  --at;
  return at->second.next == address ? &at->second : nullptr;
}

const Symbol* Listing::routineHolding(Address address) const {
  for (const Symbol& symbol : symbols_)
    if ((symbol.kind == Symbol::Routine || symbol.kind == Symbol::Entry) &&
        address >= symbol.address && address < symbol.address + symbol.size)
      return &symbol;
  return nullptr;
}

// The first symbol in the listing's order that starts at or holds the address decides. The offset
// is decimal: 8 bytes into phrase is "phrase + 8". A symbol of size 0 matches at its start alone.
std::string Listing::nameAt(Address address) const {
  for (const Symbol& symbol : symbols_) {
    if (symbol.kind == Symbol::Import) continue;
    const bool exact = address == symbol.address;
    if (exact) return symbol.name;
    if (address > symbol.address && address < symbol.address + symbol.size)
      return symbol.name + " + " + std::to_string(address - symbol.address);
  }
  return "";
}

std::string Listing::importAt(Address address) const {
  for (const Symbol& symbol : symbols_)
    if (symbol.kind == Symbol::Import && symbol.address == address) return symbol.name;
  return "";
}

// --- the code section of a program file ------------------------------------------

namespace {

// Starts from the highest byte: 34 12 gives 0x1234. It does not check the range, so callers must
// know that at + size lies within the file.
std::uint64_t little(std::string_view file, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(file[at + i]);
  return value;
}

bool elfCode(std::string_view file, std::string_view& code) {
  // ELF64, little-endian: the section headers, and their names in the
  // section named by e_shstrndx.
  if (file.size() < 64 || file[4] != 2 || file[5] != 1) return false;
  const std::uint64_t headers = little(file, 0x28, 8);
  const std::uint64_t entrySize = little(file, 0x3A, 2);
  const std::uint64_t count = little(file, 0x3C, 2);
  const std::uint64_t namesIndex = little(file, 0x3E, 2);
  if (entrySize < 64 || namesIndex >= count || headers + count * entrySize > file.size())
    return false;
  auto header = [&](std::uint64_t index) { return headers + index * entrySize; };
  const std::uint64_t names = little(file, header(namesIndex) + 24, 8);
  for (std::uint64_t i = 0; i < count; ++i) {
    // A section header holds its name's offset in the name table at byte 0, the section's file
    // offset at 24 and its size at 32.
    const std::uint64_t name = names + little(file, header(i), 4);
    const std::uint64_t offset = little(file, header(i) + 24, 8);
    const std::uint64_t size = little(file, header(i) + 32, 8);
    // Six bytes take in the ending zero, so ".text.hot" does not match.
    if (name + 6 <= file.size() && std::memcmp(file.data() + name, ".text", 6) == 0) {
      if (offset + size > file.size()) return false;
      code = file.substr(offset, size);
      return true;
    }
  }
  return false;
}

bool peCode(std::string_view file, std::string_view& code) {
  // The PE header at e_lfanew; after it the COFF header, the optional
  // header, and the section table, 40 bytes a section.
  if (file.size() < 0x40) return false;
  const std::uint64_t pe = little(file, 0x3C, 4);
  // The explicit length keeps the two zero bytes, at which a plain literal would end.
  if (pe + 24 > file.size() || file.substr(pe, 4) != std::string_view("PE\0\0", 4)) return false;
  const std::uint64_t count = little(file, pe + 6, 2);
  // 24 is the 4-byte signature and the 20-byte COFF header. The optional header's length varies,
  // so it is read from the COFF header.
  const std::uint64_t table = pe + 24 + little(file, pe + 20, 2);
  for (std::uint64_t i = 0; i < count && table + 40 * (i + 1) <= file.size(); ++i) {
    const std::uint64_t section = table + 40 * i;
    // The name field is 8 bytes padded with zeros, so comparing all of them demands the exact
    // name.
    if (std::memcmp(file.data() + section, ".text\0\0\0", 8) != 0) continue;
    const std::uint64_t virtualSize = little(file, section + 8, 4);
    const std::uint64_t rawSize = little(file, section + 16, 4);
    const std::uint64_t offset = little(file, section + 20, 4);
    // The raw data is padded to the file's alignment; the code is what the
    // section holds in memory, as objdump counts it.
    const std::uint64_t size = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
    if (offset + size > file.size()) return false;
    code = file.substr(offset, size);
    return true;
  }
  return false;
}

}  // namespace

// On true, code is a view into file and must not outlive its bytes; on false it is left as it was.
bool codeSection(std::string_view file, std::string_view& code) {
  // The literal is split because E is a hex digit: written in one piece, the escape would run on
  // into it.
  if (file.substr(0, 4) ==
      "\x7F"
      "ELF")
    return elfCode(file, code);
  if (file.substr(0, 2) == "MZ") return peCode(file, code);
  return false;
}

// Gives the first reason found, or an empty string when the listing fits the program.
std::string mismatch(const Listing& listing, std::string_view programFileName,
                     std::string_view programBytes, std::string_view build) {
  if (listing.program != programFileName)
    return "it was made for " + listing.program + ", not for " + std::string(programFileName);
  if (listing.build != build)
    return "it was made by the " + listing.build + " build, and this step steps the " +
           std::string(build) + " build's programs";
  std::string_view code;
  if (!codeSection(programBytes, code))
    return "the program file has no code section (.text) to compare it with";
  // The size comes first, so code of another length is turned down without hashing it.
  if (code.size() != listing.codeSize || sha256(code) != listing.codeSha256)
    return "it was made from other code than the program's (the program was built again "
           "after it, or it comes from another build)";
  return "";
}

}  // namespace step
