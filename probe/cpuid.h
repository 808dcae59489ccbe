// The processor's identification data, behind one small routine so that the
// tests can put a scripted processor in place of the real one.
#pragma once

#include <cstdint>

// CPUID leaf 1: the feature-flags word the processor returns in EDX.
std::uint32_t cpuidFeatureFlags();
