#include "probe/cpuid.h"

std::uint32_t cpuidFeatureFlags() {
  std::uint32_t leaf = 1;      // EAX = 1: processor info and feature bits
  std::uint32_t features = 0;  // EDX starts at 0; CPUID replaces it with the flags
  std::uint32_t ebx, ecx;
  // Issued unconditionally: every processor these programs run on has CPUID.
  asm volatile("cpuid" : "+a"(leaf), "=b"(ebx), "=c"(ecx), "+d"(features));
  return features;
}
