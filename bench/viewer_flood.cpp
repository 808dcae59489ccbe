// Clients that flood the viewer (tools/quillpad) until they are stopped, for
// scripts/bench.sh to time a demo beside them:
//
//   viewer_flood CLIENTS
//
// Each client sends WM_SETTEXT with 64 KiB of text back to back without
// waiting for the answers (a thread of its own writes, another reads the
// answers as they come). Ends on SIGTERM or SIGINT; exits 1 when no client
// could connect.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/quillpad_link.h"

namespace {

std::atomic<int> connected{0};

void flood(std::string path) {
  const std::string text(quillpad::maximumText, 'f');
  quillpad::Request request;
  if (!quillpad::textMessage(request, quillpad::editWindowHandle, 0x000C /* WM_SETTEXT */, 0,
                             text.c_str()))
    return;
  const std::string bytes =
      std::string(reinterpret_cast<const char*>(&request), sizeof request) + text;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  ++connected;
  std::thread([s] {
    std::int64_t results[512];
    while (read(s, results, sizeof results) > 0) {
    }
  }).detach();
  while (quillpad::writeFully(s, bytes.data(), bytes.size())) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc == 2 ? std::atoi(argv[1]) : 0;
  if (clients <= 0) {
    std::fprintf(stderr, "usage: viewer_flood CLIENTS\n");
    return 2;
  }
  quillpad::SocketPath where;
  const char* why;
  if (!quillpad::socketPath(where, &why)) {
    std::fprintf(stderr, "viewer_flood: %s\n", why);
    return 1;
  }
  // The threads take no stop signal: the main thread waits for it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  for (int i = 0; i < clients; ++i) std::thread(flood, std::string(where.path)).detach();
  usleep(200 * 1000);
  if (connected == 0) {
    std::fprintf(stderr, "viewer_flood: no client could connect to %s\n", where.path);
    return 1;
  }
  int signal;
  sigwait(&stop, &signal);
  _exit(0);
}
