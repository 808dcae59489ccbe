// mmx_probe against the recording stand-in: only bit 23 of the CPUID leaf-1
// EDX word decides which box is shown, and the program always exits with 0.
#include <gtest/gtest.h>

#include "tests/support/box_answers.h"
#include "tests/support/call_table.h"
#include "tests/support/case_names.h"

using namespace calls;

namespace {

const char* const supported = "Instrucciones MMX soportadas.";
const char* const notSupported = "Instrucciones MMX no soportadas.";
const char* const caption = "Resultado CPUID";

struct ProbeCase {
  const char* name;
  std::uint32_t features;
  bool mmx;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << std::hex << "EDX 0x" << c.features;
}

const ProbeCase probeCases[] = {
    // Leaf-1 EDX answers of named processors, as they report them.
    {"AMD E-350", 0x178BFBFF, true},          {"Intel Core i7-6500U", 0xBFEBFBFF, true},
    {"bit 23 alone", 0x00800000, true},       {"every bit but 23", 0xFF7FFFFF, false},
    {"no feature at all", 0x00000000, false}, {"SSE2 without MMX", 0x04000000, false},
};

class MmxProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(MmxProbe, ShowsOneBoxChosenByBit23AndExitsWithZero) {
  const ProbeCase& c = GetParam();
  recording::reset();
  recording::script().cpuidFeatureFlags = c.features;

  auto run = recording::runProgram();

  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(sameCalls(recording::calls(), {cpuid(),
                                             c.mmx ? messageBox(supported, caption, 0x40)
                                                   : messageBox(notSupported, caption, 0x10),
                                             exitProcess(0)}));
}

INSTANTIATE_TEST_SUITE_P(FeatureWords, MmxProbe, ::testing::ValuesIn(probeCases), caseName);

// Both boxes, closed any way: the same run, exit code 0.
TEST(MmxProbeBox, EndsTheSameWhicheverWayTheBoxIsClosed) {
  for (const ProbeCase& processor : {probeCases[0], probeCases[3]}) {
    EXPECT_TRUE(sameRunWhicheverWayTheBoxesAreClosed(
        {cpuid(),
         processor.mmx ? messageBox(supported, caption, 0x40)
                       : messageBox(notSupported, caption, 0x10),
         exitProcess(0)},
        [&] { recording::script().cpuidFeatureFlags = processor.features; }))
        << processor.name;
  }
}

}  // namespace
