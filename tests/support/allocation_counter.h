// Counts the heap allocations made by this process while counting is on. The
// test binary that links allocation_counter.cpp has its malloc family and
// operator new routed through the counter.
#pragma once

#include <cstddef>

namespace allocations {

void startCounting();
// Stops counting and answers how many allocations were made since the start.
std::size_t stopCounting();

}  // namespace allocations
