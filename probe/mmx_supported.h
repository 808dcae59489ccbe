// The MMX availability test, shared by mmx_probe, mmx_logic and mmx_arith.
#pragma once

#include <cstdint>

// Bit 23 of the CPUID leaf-1 EDX word: MMX technology.
inline constexpr std::uint32_t mmxFeatureBit = 0x800000;

// The answer the probe gives, and the box the MMX demos show before they stop.
inline constexpr char mmxPresentText[] = "Instrucciones MMX soportadas.";
inline constexpr char mmxMissingText[] = "Instrucciones MMX no soportadas.";
inline constexpr char cpuidResultCaption[] = "Resultado CPUID";

// True when the processor reports MMX. Only bit 23 decides.
bool mmxSupported();
