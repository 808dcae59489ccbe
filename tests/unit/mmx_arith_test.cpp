// mmx_arith against the recording stand-in: the whole sequence of service
// calls, every statement byte for byte, with and without MMX and the debug
// window. num2 is a static that the run changes, so each run gets a fresh
// process.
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

// The 13 texts the program hands to the channel; the channel adds CR LF.
const std::vector<std::string>& startLines = transcripts::arithStart;
const std::vector<std::string>& resultLines = transcripts::arithResults;

const Row mmxMissingBox = messageBox("Instrucciones MMX no soportadas.", "Resultado CPUID", 0x10);

std::vector<Row> fullRunRows() {
  std::vector<Row> rows = {findWindow(), findEditor(), setText("")};
  appendShownLines(rows, startLines);
  rows.push_back(cpuid());
  appendShownLines(rows, resultLines);
  rows.push_back(exitProcess(0));
  return rows;
}

TEST(MmxArith, ShowsTheThirteenStatementsInTheWindow) {
  recording::reset();
  recording::windowScript().afterwards = WindowPresence::Present;
  auto run = recording::runProgramFresh();
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(sameCalls(recording::calls(), fullRunRows()));
  EXPECT_EQ(resultLines.back().size(), 52u + 2u);
}

TEST(MmxArith, ValuesSurviveServicesThatUseTheX87Unit) {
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

TEST(MmxArith, WithoutMmxStopsAfterTheStartingValuesWithTheErrorBox) {
  recording::reset();
  recording::windowScript().afterwards = WindowPresence::Present;
  recording::script().cpuidFeatureFlags = 0x04000000;  // SSE2 without MMX: only bit 23 counts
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

TEST(MmxArith, WithoutTheWindowWarnsOnceAndRunsToItsEnd) {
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
      appendLostLines(rows, resultLines.size());
    else
      rows.push_back(mmxMissingBox);
    rows.push_back(exitProcess(0));
    EXPECT_TRUE(sameCalls(recording::calls(), rows));
  }
}

TEST(MmxArith, AWindowGoneMidRunLosesTheLaterLinesSilently) {
  recording::reset();
  // Present for the clear and the six starting statements, then gone.
  recording::windowScript().perLookup.assign(7, WindowPresence::Present);
  auto run = recording::runProgramFresh();
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0u);

  std::vector<Row> rows = {findWindow(), findEditor(), setText("")};
  appendShownLines(rows, startLines);
  rows.push_back(cpuid());
  appendLostLines(rows, resultLines.size());
  rows.push_back(exitProcess(0));
  EXPECT_TRUE(sameCalls(recording::calls(), rows));
}

}  // namespace
