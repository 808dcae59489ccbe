// The MMX availability test, shared by mmx_probe, mmx_logic and mmx_arith.
#pragma once

// The answer the probe gives, and the box the MMX demos show before they stop.
inline constexpr char mmxPresentText[] = "Instrucciones MMX soportadas.";
inline constexpr char mmxMissingText[] = "Instrucciones MMX no soportadas.";
inline constexpr char cpuidResultCaption[] = "Resultado CPUID";

// True when the processor reports MMX. Only bit 23 decides.
bool mmxSupported();
