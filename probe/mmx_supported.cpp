#include "probe/mmx_supported.h"

#include <cstdint>

#include "probe/cpuid.h"

// Bit 23 of the CPUID leaf-1 EDX word: MMX technology.
static constexpr std::uint32_t mmxFeatureBit = 0x800000;

bool mmxSupported() {
  return (cpuidFeatureFlags() & mmxFeatureBit) != 0;
}
