/*
 * Turns values the caller has already read into the stepping view's text lines for the MMX work,
 * CPUID and the block copy. The functions use nothing but their arguments and the two constant
 * tables, so they share no state and may be called in any order. A line for one instruction goes
 * through column(), instruction first and effect second; the lines about the copy as a whole start
 * with two blanks instead. A change is shown as before -> after, so the caller has to read the old
 * value before the instruction runs.
 */
#include "tools/step/lines.h"

#include <cstdio>
#include <utility>

#include "tools/step/notation.h"

namespace step {

namespace {

// What each instruction on MM0 computes, in one line; those the demos use,
// and those a learner may put in their place to compare.
const std::pair<const char*, const char*> mmxMeanings[] = {
    {"pand", "MM0 = MM0 AND source"},
    {"por", "MM0 = MM0 OR source"},
    {"pxor", "MM0 = MM0 XOR source"},
    {"pandn", "MM0 = (NOT MM0) AND source"},
    {"paddq", "MM0 = MM0 + source, one 64-bit addition"},
    {"psubq", "MM0 = MM0 - source, one 64-bit subtraction"},
    {"pmuludq", "MM0 = low 32 bits of MM0 * low 32 bits of source"},
    {"paddb", "eight 8-bit additions, no carry between bytes"},
    {"paddw", "four 16-bit additions, no carry between words"},
    {"paddd", "two 32-bit additions, no carry between halves"},
    {"psubb", "eight 8-bit subtractions, no borrow between bytes"},
    {"psubw", "four 16-bit subtractions, no borrow between words"},
    {"psubd", "two 32-bit subtractions, no borrow between halves"},
};

// The feature bits of EDX in CPUID leaf 1: short name, name in a sentence.
struct FeatureBit {
  int bit;
  const char* shortName;
  const char* inWords;
};
const FeatureBit featureBits[] = {
    {0, "FPU", "x87 floating point"},
    {1, "VME", "VME"},
    {2, "DE", "DE"},
    {3, "PSE", "PSE"},
    {4, "TSC", "time stamp counter"},
    {5, "MSR", "MSR"},
    {6, "PAE", "PAE"},
    {7, "MCE", "MCE"},
    {8, "CX8", "CMPXCHG8B"},
    {9, "APIC", "APIC"},
    {11, "SEP", "SYSENTER"},
    {12, "MTRR", "MTRR"},
    {13, "PGE", "PGE"},
    {14, "MCA", "MCA"},
    {15, "CMOV", "CMOV"},
    {16, "PAT", "PAT"},
    {17, "PSE-36", "PSE-36"},
    {18, "PSN", "PSN"},
    {19, "CLFSH", "CLFLUSH"},
    {21, "DS", "DS"},
    {22, "ACPI", "ACPI"},
    {23, "MMX", "MMX technology"},
    {24, "FXSR", "FXSAVE"},
    {25, "SSE", "SSE"},
    {26, "SSE2", "SSE2"},
    {27, "SS", "self snoop"},
    {28, "HTT", "HTT"},
    {29, "TM", "thermal monitor"},
    {31, "PBE", "PBE"},
};

// Both names of a feature bit, the short one first. The table has gaps at bits 10, 20 and 30; bit
// 10 gives "bit 10" and "a reserved bit", so a mask that tests such a bit can still be put in
// words.
std::pair<std::string, std::string> bitName(int bit) {
  for (const FeatureBit& known : featureBits)
    if (known.bit == bit) return {known.shortName, known.inWords};
  return {"bit " + std::to_string(bit), "a reserved bit"};
}

}  // namespace

std::string mmxLoadLine(std::string_view instruction, std::string_view source, std::uint64_t value,
                        std::uint64_t before, std::uint64_t after) {
  return column(instruction, std::string(source) + " = " + grouped(value) + "   MM0 " +
                                 grouped(before) + " -> " + grouped(after));
}

std::string mmxOperationLine(std::string_view instruction, std::string_view mnemonic,
                             std::string_view source, std::uint64_t operand, std::uint64_t before,
                             std::uint64_t after) {
  std::string meaning;
  // The mnemonic must match an entry exactly, in lower case. One that is not in the table leaves
  // meaning empty, and the line ends after MM0's new value.
  for (const auto& [name, what] : mmxMeanings)
    if (mnemonic == name) meaning = std::string("   (") + what + ")";
  return column(instruction, std::string(source) + " = " + grouped(operand) + "   MM0 " +
                                 grouped(before) + " -> " + grouped(after) + meaning);
}

// Here before and after are the contents of the target, not of MM0 as in the two functions above:
// a store only reads MM0, so its value appears once.
std::string mmxStoreLine(std::string_view instruction, std::uint64_t value, std::string_view target,
                         std::uint64_t before, std::uint64_t after) {
  return column(instruction, "MM0 = " + grouped(value) + "   " + std::string(target) + " " +
                                 grouped(before) + " -> " + grouped(after));
}

std::string cpuidLine(std::string_view instruction, std::uint32_t leaf, std::uint32_t before,
                      std::uint32_t after, const Processor* processor, bool replaced) {
  std::string note;
  // A named processor wins over replaced when both are given. With neither, the note stays empty
  // and nothing marks EDX as altered.
  if (processor != nullptr)
    note = " (the answer of " + processor->inWords + ", given for this run)";
  else if (replaced)
    note = " (replaced for this run)";
  return column(instruction, "EAX = " + grouped(leaf, 8) + " (leaf " + std::to_string(leaf) +
                                 ")   EDX " + grouped(before, 8) + " -> " + grouped(after, 8) +
                                 note);
}

std::string mmxSupportedLine(std::uint32_t edx, std::optional<std::uint32_t> mask, bool answer) {
  const std::string said = answer ? "true" : "false";
  // Without a mask the tested bits are unknown, so the line gives the answer alone and edx goes
  // unused.
  if (!mask)
    return column(
        "", "mmxSupported() answers " + said + " (which bits it tests is not read from its code)");
  std::string tested;
  int bits = 0, only = 0;
  for (int bit = 0; bit < 32; ++bit) {
    // The shift binds tighter than &, so this looks at one bit of the mask. A mask of 0x800000
    // gets past it only at bit 23; if edx has that bit, tested becomes "EDX bit 23, MMX
    // technology: 1".
    if (!(*mask >> bit & 1)) continue;
    if (bits++ > 0) tested += "; ";
    tested += "EDX bit " + std::to_string(bit) + ", " + bitName(bit).second + ": " +
              std::to_string(edx >> bit & 1);
    only = bit;
  }
  std::string meaning;
  // The answer is tied to a feature only when a single bit was tested; with several, the mask does
  // not tell which of them decided it. For bit 23 this adds ": MMX is there" or ": no MMX",
  // following the answer and not the bit in edx.
  if (bits == 1) {
    const std::string name = bitName(only).first;
    meaning = answer ? ": " + name + " is there" : ": no " + name;
  }
  return column("", tested + " -> mmxSupported() answers " + said + meaning);
}

// The split is worked out from count, 16 bytes to a block: 37 gives 37 >> 4 = 2 blocks and 37 & 15
// = 5 single bytes.
std::string copyEntryLine(std::string_view source, std::string_view destination,
                          std::uint32_t count) {
  return "  copyBlocks(source = " + std::string(source) +
         ", destination = " + std::string(destination) + ", count = " + std::to_string(count) +
         "): " + counted(count >> 4, "block") + " of 16 bytes, then " +
         counted(count & 15, "single byte");
}

std::string copyBlockLine(std::uint64_t number, std::uint64_t blocks) {
  return "  block " + std::to_string(number) + " of " + std::to_string(blocks);
}

std::string copyLoadLine(std::string_view instruction, std::string_view place,
                         std::string_view bytes, int number, std::uint64_t before,
                         std::uint64_t after) {
  return column(instruction, std::string(place) + ": " + shownText(bytes) + "   XMM" +
                                 std::to_string(number) + " low half " + grouped(before) + " -> " +
                                 grouped(after));
}

std::string copyStoreLine(std::string_view instruction, int number, std::uint64_t value,
                          std::string_view place, std::string_view before, std::string_view after) {
  return column(instruction, "XMM" + std::to_string(number) + " low half = " + grouped(value) +
                                 "   " + std::string(place) + ": " + shownText(before) + " -> " +
                                 shownText(after));
}

// count stands both for the register's value and for the number of bytes copied, so it must be
// read before the string move counts the register down to 0.
std::string copyTailLine(std::string_view instruction, std::string_view countRegister,
                         std::uint64_t count, std::string_view source, std::string_view destination,
                         std::string_view bytes) {
  return column(instruction, std::string(countRegister) + " = " + std::to_string(count) + ": " +
                                 counted(count, "single byte") + ", ascending, " +
                                 std::string(source) + " -> " + std::string(destination) + ": " +
                                 shownText(bytes));
}

// The text says 8 bytes whatever the length of following, so the two agree only when the caller
// passes eight.
std::string copyResultLine(std::uint64_t count, std::string_view destination,
                           std::string_view bytes, std::string_view following) {
  std::string next;
  for (char c : following) {
    // Room for the blank, two digits and the ending zero. The cast to unsigned char below keeps a
    // byte such as 0xFF from being widened as a negative number, which would give more than two
    // digits.
    char text[4];
    std::snprintf(text, sizeof text, "%s%02X", next.empty() ? "" : " ",
                  static_cast<unsigned char>(c));
    next += text;
  }
  return "  after the copy, the " + counted(count, "byte") + " at " + std::string(destination) +
         ": " + shownText(bytes) + "; the next 8 bytes: " + next;
}

}  // namespace step
