// A whole debugLine — the line built in its stack area, the window looked up
// and the line sent — through the Linux window stand-ins to a running viewer
// (tools/quillpad) over its socket: four requests per line (two lookups, the
// text, CR LF), each answered once the viewer has applied it.
//
// The viewer must be running first, on the socket directory the environment
// names (QUILLPAD_DIR); scripts/bench.sh starts one. Without it the benchmark
// reports an error instead of a time.
#include <benchmark/benchmark.h>

#include <windows.h>

#include "bench/debug_line_line.h"
#include "diag/debug_window.h"

namespace {

void bmDebugLineToViewer(benchmark::State& state) {
  if (locate() == nullptr) {
    state.SkipWithError("no viewer with its edit window (start quillpad, see scripts/bench.sh)");
    return;
  }
  for (auto _ : state) debugLine(benchLine::label.text, &benchLine::value, benchLine::suffix.text);
}

BENCHMARK(bmDebugLineToViewer)->Name("debugLine/viewer");

}  // namespace

BENCHMARK_MAIN();
