// The program's own code makes no heap allocation: its whole body runs
// against the recording stand-in with the allocations counted, from its first
// statement to its exit. (The recording reserves its storage before the run.)
#include <gtest/gtest.h>

#include "tests/support/allocation_counter.h"
#include "tests/support/call_table.h"

namespace {

TEST(NoHeap, TheWholeProgramRunsWithoutAnAllocation) {
  recording::reset();
  allocations::startCounting();
  auto run = recording::runProgram();
  std::size_t made = allocations::stopCounting();
  ASSERT_TRUE(run.exited);
  EXPECT_FALSE(recording::calls().empty());
  EXPECT_EQ(made, 0u) << "allocations between the program's first statement and its exit";
}

void* volatile keep;  // stops the compiler from leaving the allocations out

TEST(NoHeap, TheCounterSeesAnAllocation) {
  allocations::startCounting();
  keep = std::malloc(24);
  std::free(keep);
  keep = new int(7);
  delete static_cast<int*>(keep);
  std::size_t made = allocations::stopCounting();
  EXPECT_EQ(made, 2u);
}

}  // namespace
