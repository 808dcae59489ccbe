// The program's own code makes no heap allocation: its whole body runs
// against the recording stand-in with the allocations counted, from its first
// statement to its exit. (The recording reserves its storage before the run;
// the counter itself is checked by allocation_counter_test.)
#include <gtest/gtest.h>

#include "tests/support/allocation_counter.h"
#include "tests/support/call_table.h"

#ifdef WITH_DEBUG_WINDOW
#include "platform/recording/window_recording.h"
#endif

namespace {

std::size_t allocationsOfOneRun() {
  allocations::startCounting();
  auto run = recording::runProgram();
  std::size_t made = allocations::stopCounting();
  EXPECT_TRUE(run.exited);
  EXPECT_FALSE(recording::calls().empty());
  return made;
}

TEST(NoHeap, TheWholeProgramRunsWithoutAnAllocation) {
  recording::reset();
  EXPECT_EQ(allocationsOfOneRun(), 0u) << "allocations between its first statement and its exit";
}

#ifdef WITH_DEBUG_WINDOW
TEST(NoHeap, EveryLineReachesTheWindowWithoutAnAllocation) {
  recording::reset();
  recording::windowScript().afterwards = recording::WindowPresence::Present;
  EXPECT_EQ(allocationsOfOneRun(), 0u) << "allocations between its first statement and its exit";
}
#endif

}  // namespace
