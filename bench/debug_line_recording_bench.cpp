// A whole debugLine — the line built in its stack area, the window looked up
// and the line sent — against the recording stand-in, with the window there
// at every lookup. This is the cost of the program's own code and of the
// service calls' recording, without any delivery.
#include <benchmark/benchmark.h>

#include <windows.h>

#include "bench/debug_line_line.h"
#include "diag/debug_window.h"
#include "platform/recording/recording.h"
#include "platform/recording/window_recording.h"

// The recording stand-in runs programs; this one has none.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return 0;
}

namespace {

// The log holds a few thousand calls; a line makes four (two lookups, the
// text, CR LF). It is emptied every so many lines, inside the timing: that
// costs a few stores per reset, a share of a nanosecond per line.
constexpr int linesPerLog = 256;

void startLog() {
  recording::reset();
  recording::windowScript().afterwards = recording::WindowPresence::Present;
}

void bmDebugLineRecorded(benchmark::State& state) {
  startLog();
  int lines = 0;
  for (auto _ : state) {
    if (++lines == linesPerLog) {
      startLog();
      lines = 0;
    }
    debugLine(benchLine::label.text, &benchLine::value, benchLine::suffix.text);
  }
  // One line must have gone out as the demos send it.
  startLog();
  debugLine(benchLine::label.text, &benchLine::value, benchLine::suffix.text);
  const auto calls = recording::calls();
  if (calls.size() != 4 || calls[2].arguments[3].text != "num2   = 1011_0000_0100_0010\r\n\r\n")
    state.SkipWithError("the line was not sent as expected");
}

BENCHMARK(bmDebugLineRecorded)->Name("debugLine/recording");

}  // namespace

BENCHMARK_MAIN();
