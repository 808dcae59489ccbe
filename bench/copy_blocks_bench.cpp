// copyBlocks against the same technique written in plain C++ and against the
// C library's memcpy, for the phrase's 38 bytes, 4 KiB and 1 MiB, with both
// addresses aligned and with both off by one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/plain_copy.h"
#include "demos/block_copy/copy_blocks.h"

namespace {

void libraryCopy(const void* source, void* destination, std::uint32_t count) {
  std::memcpy(destination, source, count);
}

template <void (*copy)(const void*, void*, std::uint32_t)>
void copyBench(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const std::size_t offset = static_cast<std::size_t>(state.range(1));
  std::vector<unsigned char> source(count + 64, 0x5A), destination(count + 64);
  for (auto _ : state) {
    copy(source.data() + offset, destination.data() + offset, count);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t count : {38, 4096, 1 << 20})
    for (std::int64_t offset : {0, 1}) b->Args({count, offset});
  b->ArgNames({"bytes", "offset"});
}

BENCHMARK(copyBench<copyBlocks>)->Name("copyBlocks")->Apply(sizes);
BENCHMARK(copyBench<plainCopy>)->Name("plain_loop")->Apply(sizes);
BENCHMARK(copyBench<libraryCopy>)->Name("memcpy")->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
