// The lines the view prints for the instructions every build shares: the MMX
// demos' work on MM0, CPUID and what mmxSupported makes of it, and the block
// copy. Each back end reads the values its own way; the words are these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace step {

// A processor whose CPUID leaf-1 answer the view can give a program in place
// of the answer of the processor it runs on (step-processors.txt).
struct Processor {
  std::string name;  // as --cpu takes it: "core-i7-6500u"
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  std::string inWords;  // as a sentence names it: "an Intel Core i7-6500U"
};

// --- the MMX demos ---------------------------------------------------------------

std::string mmxLoadLine(std::string_view instruction, std::string_view source, std::uint64_t value,
                        std::uint64_t before, std::uint64_t after);
std::string mmxOperationLine(std::string_view instruction, std::string_view mnemonic,
                             std::string_view source, std::uint64_t operand, std::uint64_t before,
                             std::uint64_t after);
std::string mmxStoreLine(std::string_view instruction, std::uint64_t value, std::string_view target,
                         std::uint64_t before, std::uint64_t after);

// --- CPUID ---------------------------------------------------------------------

// processor: the named processor whose answer was given for the run;
// replaced: EDX was replaced by a value the learner chose.
std::string cpuidLine(std::string_view instruction, std::uint32_t leaf, std::uint32_t before,
                      std::uint32_t after, const Processor* processor, bool replaced);
// What mmxSupported made of CPUID's EDX: the bits it tests (read from its
// code) and its answer (its return value).
std::string mmxSupportedLine(std::uint32_t edx, std::optional<std::uint32_t> mask, bool answer);

// --- the block copy -------------------------------------------------------------

std::string copyEntryLine(std::string_view source, std::string_view destination,
                          std::uint32_t count);
std::string copyBlockLine(std::uint64_t number, std::uint64_t blocks);
std::string copyLoadLine(std::string_view instruction, std::string_view place,
                         std::string_view bytes, int number, std::uint64_t before,
                         std::uint64_t after);
std::string copyStoreLine(std::string_view instruction, int number, std::uint64_t value,
                          std::string_view place, std::string_view before, std::string_view after);
std::string copyTailLine(std::string_view instruction, std::string_view countRegister,
                         std::uint64_t count, std::string_view source, std::string_view destination,
                         std::string_view bytes);
std::string copyResultLine(std::uint64_t count, std::string_view destination,
                           std::string_view bytes, std::string_view following);

}  // namespace step
