#include "probe/mmx_supported.h"

#include "probe/cpuid.h"

bool mmxSupported() {
  return (cpuidFeatureFlags() & mmxFeatureBit) != 0;
}
