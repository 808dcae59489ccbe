// Deleting every one of N sibling keys, and every one of N values of a key,
// one by one from the first, as a program that empties a key does: the whole
// run, at 20,000, 40,000 and 80,000. The registry finds names by an index;
// what a delete does to that index decides whether the run grows with N or
// with N squared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/registry_tree.h"

namespace {

std::vector<std::string> names(std::size_t count) {
  std::vector<std::string> all;
  char name[32];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "Clave %05zu", i);
    all.emplace_back(name);
  }
  return all;
}

void deleteSiblingKeys(benchmark::State& state) {
  const std::vector<std::string> all = names(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    registry::Key parent{"Hermanas", {}, {}};
    for (const std::string& name : all) registry::createSubkey(parent, name);
    registry::findKey(parent, all.back());  // the index made before the clock runs
    state.ResumeTiming();
    for (const std::string& name : all) registry::deleteKey(parent, name);
    benchmark::DoNotOptimize(parent.subkeys.data());
  }
}

void deleteValues(benchmark::State& state) {
  const std::vector<std::string> all = names(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    registry::Key key{"Valores", {}, {}};
    for (const std::string& name : all) registry::setValue(key, name, 4, "\x01\x00\x00\x00");
    registry::findValue(key, all.back());
    state.ResumeTiming();
    for (const std::string& name : all) registry::deleteValue(key, name);
    benchmark::DoNotOptimize(key.values.data());
  }
}

BENCHMARK(deleteSiblingKeys)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(deleteValues)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
