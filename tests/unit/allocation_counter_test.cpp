// The heap counter of the no-heap tests sees the allocations it must see:
// through malloc and through operator new, and none while it is not counting.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/allocation_counter.h"

namespace {

void* volatile keep;  // stops the compiler from leaving the allocations out

TEST(AllocationCounter, CountsMallocAndNew) {
  allocations::startCounting();
  keep = std::malloc(24);
  std::free(keep);
  keep = new int(7);
  delete static_cast<int*>(keep);
  EXPECT_EQ(allocations::stopCounting(), 2u);
}

// What a test does before its run (the recording reserving its storage) is
// not the program's.
TEST(AllocationCounter, CountsNothingOnceStopped) {
  allocations::startCounting();
  EXPECT_EQ(allocations::stopCounting(), 0u);
  keep = std::malloc(24);
  std::free(keep);
  EXPECT_EQ(allocations::stopCounting(), 0u);
}

}  // namespace
