// frame_demo against the recording stand-in: the failure raised three calls
// down ends in the frame's box and exit code 0, and none of the steps that
// were still pending (each would show a box of its own) runs.
#include <gtest/gtest.h>

#include "tests/support/call_table.h"

using namespace calls;

namespace {

TEST(FrameDemo, ShowsOnlyTheUnhandledFailureBoxAndExitsWithZero) {
  recording::reset();
  auto run = recording::runProgramFresh();
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(sameCalls(
      recording::calls(),
      {messageBox("Unhandled exception error.", "TOV Exception Handler", 0x30), exitProcess(0)}));
}

}  // namespace
