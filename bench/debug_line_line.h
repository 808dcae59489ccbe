// The line both debugLine benchmarks send: a label, a value and a suffix, as
// the MMX demos' result lines are ("num2   = 1011_0000_0100_0010" and an
// empty line after it).
#pragma once

#include <cstdint>

#include "diag/line_buffer.h"

namespace benchLine {

inline constexpr HeaderedText label{"num2   = "};
inline constexpr HeaderedText suffix{"\r\n\r\n"};
inline std::uint64_t value = 0x1011000001000010;

}  // namespace benchLine
