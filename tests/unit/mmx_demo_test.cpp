// mmx_logic and mmx_arith against the recording stand-in: the whole sequence
// of service calls, every line byte for byte, with and without MMX and the
// debug window. This file is built once with each demo (MMX_LOGIC_DEMO says
// which). The demos' variables are statics that a run changes, so each run
// gets a fresh process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/recording/window_recording.h"
#include "tests/support/box_answers.h"
#include "tests/support/call_table.h"
#include "tests/support/case_names.h"
#include "tests/support/transcripts.h"
#include "tests/support/window_calls.h"
#include "tests/support/x87_unit.h"

using namespace calls;
using recording::WindowPresence;

// The test names say which demo ran.
#if MMX_LOGIC_DEMO
#define MMX_DEMO MmxLogic
// The texts handed to the channel before the MMX check, and after it.
const std::vector<std::string>& startLines = transcripts::logicStart;
const std::vector<std::string>& resultLines = transcripts::logicBlocks;
#else
#define MMX_DEMO MmxArith
const std::vector<std::string>& startLines = transcripts::arithStart;
const std::vector<std::string>& resultLines = transcripts::arithResults;
#endif

namespace {

const Row mmxMissingBox = messageBox("Instrucciones MMX no soportadas.", "Resultado CPUID", 0x10);

// An AMD E-350's leaf-1 EDX answer, as it reports it: MMX, SSE, SSE2 and more.
constexpr std::uint32_t typicalFeatures = 0x178BFBFF;
// The x87 tag word holds two bits per register; 11 marks it empty. Any MMX
// instruction but EMMS marks all eight registers in use.
bool everyX87RegisterEmpty(std::uint16_t tagWord) {
  return tagWord == 0xFFFF;
}
bool everyX87RegisterInUse(std::uint16_t tagWord) {
  for (int reg = 0; reg < 8; ++reg)
    if ((tagWord >> (2 * reg) & 3) == 3) return false;
  return true;
}

enum class Window { Present, Absent, GoneAfterTheStartingValues };

struct DemoCase {
  const char* name;
  Window window;
  std::uint32_t features;      // CPUID leaf 1, EDX
  bool servicesUseTheX87Unit;  // the window services load every x87 register
};

void PrintTo(const DemoCase& c, std::ostream* os) {
  *os << c.name;
}

void scriptWindow(Window window) {
  auto& windows = recording::windowScript();
  if (window == Window::Present) windows.afterwards = WindowPresence::Present;
  // There for the clear and the starting values, then gone.
  if (window == Window::GoneAfterTheStartingValues)
    windows.perLookup.assign(1 + startLines.size(), WindowPresence::Present);
}

std::vector<Row> expectedRows(Window window, bool mmx) {
  std::vector<Row> rows;
  if (window == Window::Absent) {
    rows = {findWindow(), inactiveWarning()};
    appendLostLines(rows, startLines.size());
  } else {
    rows = {findWindow(), findEditor(), setText("")};
    appendShownLines(rows, startLines);
  }
  rows.push_back(cpuid());
  if (!mmx)
    rows.push_back(mmxMissingBox);
  else if (window == Window::Present)
    appendShownLines(rows, resultLines);
  else
    appendLostLines(rows, resultLines.size());
  rows.push_back(exitProcess(0));
  return rows;
}

class MMX_DEMO : public ::testing::TestWithParam<DemoCase> {};

TEST_P(MMX_DEMO, SendsItsLinesInOrderAndExitsWithZero) {
  const DemoCase& c = GetParam();
  recording::reset();
  recording::script().cpuidFeatureFlags = c.features;
  scriptWindow(c.window);
  if (c.servicesUseTheX87Unit) recording::windowScript().whileMessageSent = useTheX87Unit;

  auto run = recording::runProgramFresh();

  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0u);
  const bool mmx = (c.features & 0x800000) != 0;
  EXPECT_TRUE(sameCalls(recording::calls(), expectedRows(c.window, mmx)));
  // Without MMX no MMX instruction may run, not even before the check; with
  // it, the MMX state stays in use to the end (no EMMS).
  if (mmx)
    EXPECT_TRUE(everyX87RegisterInUse(run.x87TagWordAtExit))
        << "x87 tag word at exit 0x" << std::hex << run.x87TagWordAtExit
        << ": registers empty, so no MMX instruction ran, or EMMS did";
  else
    EXPECT_TRUE(everyX87RegisterEmpty(run.x87TagWordAtExit))
        << "x87 tag word at exit 0x" << std::hex << run.x87TagWordAtExit
        << ": an MMX instruction ran on a processor without MMX";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MMX_DEMO,
    ::testing::Values(DemoCase{"window_and_mmx", Window::Present, typicalFeatures, false},
                      DemoCase{"services_that_use_the_x87_unit", Window::Present, typicalFeatures,
                               true},
                      DemoCase{"every_feature_but_mmx", Window::Present, 0xFF7FFFFF, false},
                      DemoCase{"sse2_without_mmx", Window::Present, 0x04000000, false},
                      DemoCase{"no_window", Window::Absent, typicalFeatures, false},
                      DemoCase{"no_window_and_no_mmx", Window::Absent, 0, false},
                      DemoCase{"window_gone_after_the_starting_values",
                               Window::GoneAfterTheStartingValues, typicalFeatures, false}),
    caseName);

// Without the window and without MMX the run shows both of its boxes; what
// they answer changes nothing.
TEST(MMX_DEMO, GoesOnTheSameWhicheverWayItsBoxesAreClosed) {
  EXPECT_TRUE(sameRunWhicheverWayTheBoxesAreClosed(
      expectedRows(Window::Absent, false), [] { recording::script().cpuidFeatureFlags = 0; },
      recording::runProgramFresh));
}

}  // namespace
