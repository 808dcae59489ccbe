// The real processor query, not the scripted one the program tests use: the
// word it returns must be what this processor answers for CPUID leaf 1 in
// EDX, and the MMX test must give this processor's own answer. That the test
// reads bit 23 and no other is shown by mmx_probe_test, whose scripted
// processors set that bit alone or every bit but it: every x86-64 processor
// has MMX, so here an answer of "yes" whatever the word would pass too.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>

#include "probe/cpuid.h"
#include "probe/mmx_supported.h"

namespace {

struct Leaf {
  unsigned eax, ebx, ecx, edx;
};

Leaf processorLeaf(unsigned leaf) {
  Leaf answer{};
  if (__get_cpuid(leaf, &answer.eax, &answer.ebx, &answer.ecx, &answer.edx) == 0)
    ADD_FAILURE() << "the processor does not offer CPUID leaf " << leaf;
  return answer;
}

std::string registers(const Leaf& leaf) {
  std::ostringstream text;
  text << std::hex << std::setfill('0') << "EAX 0x" << std::setw(8) << leaf.eax << ", EBX 0x"
       << std::setw(8) << leaf.ebx << ", ECX 0x" << std::setw(8) << leaf.ecx << ", EDX 0x"
       << std::setw(8) << leaf.edx;
  return text.str();
}

TEST(ProcessorQuery, ReturnsTheLeaf1FeatureWordFromEdx) {
  const Leaf leaf1 = processorLeaf(1);
  const std::uint32_t returned = cpuidFeatureFlags();

  // Leaf 1's EDX, not one of the other three registers, and not another leaf.
  EXPECT_EQ(returned, leaf1.edx) << "the processor answered " << registers(leaf1)
                                 << " for leaf 1 and leaf 0 gives " << registers(processorLeaf(0));
}

TEST(ProcessorQuery, MmxAnswerAgreesWithThisProcessor) {
  const bool mmx = (processorLeaf(1).edx >> 23 & 1) != 0;
  EXPECT_EQ(mmxSupported(), mmx);
}

}  // namespace
