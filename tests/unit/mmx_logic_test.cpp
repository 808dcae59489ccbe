// mmx_logic against the recording stand-in: the whole sequence of service
// calls, every line byte for byte, with and without MMX and the debug window.
// num2 is a static that the run changes, so each run gets a fresh process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/recording/window_recording.h"
#include "tests/support/call_table.h"
#include "tests/support/transcripts.h"
#include "tests/support/window_calls.h"

using namespace calls;
using recording::WindowPresence;

namespace {

// The 20 texts the program hands to the channel, in order; the channel adds
// CR LF to each.
const std::vector<std::string>& startLines = transcripts::logicStart;
const std::vector<std::string>& blockLines = transcripts::logicBlocks;

const Row mmxMissingBox = messageBox("Instrucciones MMX no soportadas.", "Resultado CPUID", 0x10);

// The lines in the order the program sends them, with the window there
// throughout.
std::vector<Row> fullRunRows() {
  std::vector<Row> rows = {findWindow(), findEditor(), setText("")};
  appendShownLines(rows, startLines);
  rows.push_back(cpuid());
  appendShownLines(rows, blockLines);
  rows.push_back(exitProcess(0));
  return rows;
}

TEST(MmxLogic, ShowsTheTwentyLinesInTheWindow) {
  recording::reset();
  recording::windowScript().afterwards = WindowPresence::Present;
  auto run = recording::runProgramFresh();
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(sameCalls(recording::calls(), fullRunRows()));
}

TEST(MmxLogic, ValuesSurviveServicesThatUseTheX87Unit) {
  recording::reset();
  recording::windowScript().afterwards = WindowPresence::Present;
  // Eight loads reach every x87 register, MM0 among them, whatever the top.
  recording::windowScript().whileMessageSent = [] {
    asm volatile(
        "fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
        "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
        "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)" ::
            : "memory");
  };
  auto run = recording::runProgramFresh();
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_TRUE(sameCalls(recording::calls(), fullRunRows()));
}

TEST(MmxLogic, WithoutMmxStopsAfterTheStartingValuesWithTheErrorBox) {
  recording::reset();
  recording::windowScript().afterwards = WindowPresence::Present;
  recording::script().cpuidFeatureFlags = 0xFF7FFFFF;  // everything but MMX
  auto run = recording::runProgramFresh();
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0u);

  std::vector<Row> rows = {findWindow(), findEditor(), setText("")};
  appendShownLines(rows, startLines);
  rows.push_back(cpuid());
  rows.push_back(mmxMissingBox);
  rows.push_back(exitProcess(0));
  EXPECT_TRUE(sameCalls(recording::calls(), rows));
}

TEST(MmxLogic, WithoutTheWindowWarnsOnceAndRunsToItsEnd) {
  for (bool mmx : {true, false}) {
    SCOPED_TRACE(mmx ? "with MMX" : "without MMX");
    recording::reset();
    if (!mmx) recording::script().cpuidFeatureFlags = 0;
    auto run = recording::runProgramFresh();
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.exitCode, 0u);

    std::vector<Row> rows = {findWindow(), inactiveWarning()};
    appendLostLines(rows, startLines.size());
    rows.push_back(cpuid());
    if (mmx)
      appendLostLines(rows, blockLines.size());
    else
      rows.push_back(mmxMissingBox);
    rows.push_back(exitProcess(0));
    EXPECT_TRUE(sameCalls(recording::calls(), rows));
  }
}

}  // namespace
