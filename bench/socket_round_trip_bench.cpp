// The least a request to the viewer can cost on this machine: one round trip
// between two processes over a local stream socket, with nothing done at the
// other end but to answer — a request of the size the window stand-ins send
// (a header and a short text), an 8-byte answer. A debugLine to the viewer
// makes two such round trips (its two messages; the window lookups are
// answered from what the viewer answered before), so it cannot take less than
// twice this.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr std::size_t requestSize = 48 + 32;  // header and a line of text

void bmSocketRoundTrip(benchmark::State& state) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  const pid_t echo = fork();
  if (echo == 0) {
    close(ends[0]);
    char request[requestSize];
    std::int64_t answer = 0;
    while (read(ends[1], request, sizeof request) > 0)
      if (write(ends[1], &answer, sizeof answer) != sizeof answer) break;
    _exit(0);
  }
  close(ends[1]);
  char request[requestSize] = {};
  std::int64_t answer = 0;
  for (auto _ : state) {
    if (write(ends[0], request, sizeof request) != sizeof request ||
        read(ends[0], &answer, sizeof answer) != sizeof answer) {
      state.SkipWithError("the other end is gone");
      break;
    }
  }
  close(ends[0]);
  waitpid(echo, nullptr, 0);
}

BENCHMARK(bmSocketRoundTrip)->Name("socket/round_trip");

}  // namespace

BENCHMARK_MAIN();
