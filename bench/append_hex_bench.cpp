// appendHex64 against the two obvious ways of writing the same 19 characters
// ("1122_3344_5566_7788") into a buffer: snprintf with four %04X groups, and
// std::to_chars (base 16) zero-padded to 16 digits, made uppercase, with the
// underscores put in. Each iteration renders one value of a table of varied
// values, so that no branch learns a single value.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diag/line_buffer.h"

namespace {

constexpr std::size_t valueCount = 1024;  // a power of two: the index wraps with a mask

// Values of every magnitude, from 0 through small numbers to full 64-bit ones,
// as the demos show them (num2 starts at zero, konst1 is 0x11).
std::array<std::uint64_t, valueCount> makeValues() {
  std::array<std::uint64_t, valueCount> values{};
  std::uint64_t state = 0x9E3779B97F4A7C15;
  for (std::size_t i = 0; i < valueCount; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    values[i] = state >> (i % 8 * 8);  // widths from 64 down to 8 bits
  }
  values[0] = 0;
  return values;
}

const std::array<std::uint64_t, valueCount> values = makeValues();

// The two alternatives, each writing the 19 characters and a NUL to out.
void renderBySnprintf(std::uint64_t value, char* out) {
  std::snprintf(out, 20, "%04X_%04X_%04X_%04X", static_cast<unsigned>(value >> 48),
                static_cast<unsigned>(value >> 32 & 0xFFFF),
                static_cast<unsigned>(value >> 16 & 0xFFFF), static_cast<unsigned>(value & 0xFFFF));
}

void renderByToChars(std::uint64_t value, char* out) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  // Sixteen digits, zero-padded in front, made uppercase, an underscore
  // before every group of four but the first.
  char padded[16];
  std::memset(padded, '0', 16 - count);
  std::memcpy(padded + 16 - count, digits, count);
  for (std::size_t d = 0; d < 16; ++d) {
    if (d != 0 && d % 4 == 0) *out++ = '_';
    const char c = padded[d];
    *out++ = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  *out = '\0';
}

void bmAppendHex64(benchmark::State& state) {
  alignas(4) char area[64];
  char* line = initLineBuffer(sizeof area, area);
  std::size_t i = 0;
  for (auto _ : state) {
    lineBufferOf(line)->length = 0;  // an empty line again, as a new debugLine starts one
    appendHex64(values[i++ & (valueCount - 1)], line);
    benchmark::DoNotOptimize(line);
    benchmark::ClobberMemory();
  }
}

template <void (*render)(std::uint64_t, char*)>
void bmAlternative(benchmark::State& state) {
  char buffer[20];
  std::size_t i = 0;
  for (auto _ : state) {
    render(values[i++ & (valueCount - 1)], buffer);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}

// The three must agree before their times mean anything.
bool sameRendering() {
  for (std::uint64_t value : values) {
    alignas(4) char area[64];
    char* line = initLineBuffer(sizeof area, area);
    appendHex64(value, line);
    char bySnprintf[20], byToChars[20];
    renderBySnprintf(value, bySnprintf);
    renderByToChars(value, byToChars);
    if (std::strcmp(line, bySnprintf) != 0 || std::strcmp(line, byToChars) != 0) {
      std::fprintf(stderr, "the renderings differ: appendHex64 %s, snprintf %s, to_chars %s\n",
                   line, bySnprintf, byToChars);
      return false;
    }
  }
  return true;
}

BENCHMARK(bmAppendHex64)->Name("appendHex64");
BENCHMARK(bmAlternative<renderBySnprintf>)->Name("snprintf");
BENCHMARK(bmAlternative<renderByToChars>)->Name("to_chars");

}  // namespace

int main(int argc, char** argv) {
  if (!sameRendering()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
