// quillpad: the debug window of the MMX demos on Linux. It plays the window
// the demos look for, a top-level window of class "Quillpad" with an edit
// child of class "RichEdit20A", and shows on standard output what the demos
// write into it.
//
//   quillpad [--no-child] [--save FILE] [--exit-after N]
//
//   --no-child      the window has no edit child: the demos find the window,
//                   send nothing and show no warning
//   --save FILE     when the viewer ends (Ctrl-C, SIGTERM, --exit-after),
//                   writes the exact bytes it holds to FILE
//   --exit-after N  ends after applying N insertions (EM_REPLACESEL)
//
// The socket's location is described in platform/linux/quillpad_link.h. One
// viewer per location: a second one says so and exits with 1.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/linux/output.h"
#include "platform/linux/quillpad_link.h"
#include "tools/quillpad/display.h"
#include "tools/quillpad/request_reader.h"
#include "tools/quillpad/viewer.h"

namespace {

struct Options {
  bool noChild = false;
  const char* saveFile = nullptr;
  unsigned long long exitAfter = 0;  // 0: run until told to stop
};

constexpr std::size_t maximumClients = 64;

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "quillpad: %s\n"
               "usage: quillpad [--no-child] [--save FILE] [--exit-after N]\n",
               problem);
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--no-child") {
      options.noChild = true;
    } else if (option == "--save") {
      if (++i == argc) usage("--save needs a file name");
      options.saveFile = argv[i];
    } else if (option == "--exit-after") {
      if (++i == argc) usage("--exit-after needs a number");
      char* end = nullptr;
      errno = 0;
      options.exitAfter = std::strtoull(argv[i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || options.exitAfter == 0 ||
          argv[i][0] == '-')
        usage("--exit-after needs a positive number");
    } else {
      usage(("unknown option " + option).c_str());
    }
  }
  return options;
}

[[noreturn]] void failStart(const char* what, const char* detail) {
  std::fprintf(stderr, "quillpad: %s: %s\n", what, detail);
  std::exit(1);
}

// Makes sure the socket directory is there (creating the default one) and
// private, takes the one-viewer lock and listens on a fresh socket.
int listenOn(const quillpad::SocketPath& where, int& lock) {
  const char* why = nullptr;
  if (where.fromDefault && mkdir(where.directory, 0700) != 0 && errno != EEXIST)
    failStart(where.directory, std::strerror(errno));
  if (!quillpad::privateDirectory(where.directory, &why)) failStart(where.directory, why);

  const std::string lockPath = std::string(where.directory) + "/quillpad.lock";
  lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) failStart(lockPath.c_str(), std::strerror(errno));
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "quillpad: another viewer is already running on %s\n", where.path);
    std::exit(1);
  }

  // Holding the lock, any socket left here belongs to a viewer that died.
  if (unlink(where.path) != 0 && errno != ENOENT) failStart(where.path, std::strerror(errno));
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) failStart("socket", std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, where.path, std::strlen(where.path) + 1);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(where.path, 0600) != 0 || listen(listener, 16) != 0)
    failStart(where.path, std::strerror(errno));
  return listener;
}

struct Client {
  int fd;
  std::string received;
};

void drop(std::vector<Client>& clients, std::size_t i, const char* why) {
  if (why != nullptr) std::fprintf(stderr, "quillpad: dropped a client: %s\n", why);
  close(clients[i].fd);
  clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
}

// Adds the connecting client to the list; false when there was none to add.
bool acceptClient(int listener, std::vector<Client>& clients) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  if (!quillpad::peerIsSameUser(fd)) {
    std::fprintf(stderr, "quillpad: refused a client running as another user\n");
    close(fd);
    return false;
  }
  if (clients.size() == maximumClients) {
    std::fprintf(stderr, "quillpad: refused a client: too many at once\n");
    close(fd);
    return false;
  }
  clients.push_back(Client{fd, {}});
  return true;
}

// Answers every complete request the client has sent; returns as
// serveRequests does.
const char* serve(Viewer& viewer, Client& client) {
  return serveRequests(viewer, client.received, [&client](std::int64_t result) {
    return send(client.fd, &result, sizeof result, MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(sizeof result);
  });
}

// Reads what the client sent; returns as serve does.
const char* receive(Viewer& viewer, Client& client) {
  char buffer[16384];
  for (;;) {
    ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return endOfRequests(client.received);
    client.received.append(buffer, static_cast<std::size_t>(n));
    if (const char* verdict = serve(viewer, client)) return verdict;
    // Every request answered: a client sends its next one only once it has
    // this answer, so there is nothing more to read yet (ppoll says when).
    if (client.received.empty()) break;
  }
  return nullptr;
}

bool save(const char* file, const std::string& text) {
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0 && done == text.size();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard output must not hand its
  // number to the lock file, which would then receive the display.
  openClosedStandardDescriptors();
  const Options options = parseOptions(argc, argv);

  quillpad::SocketPath where;
  const char* why = nullptr;
  if (!quillpad::socketPath(where, &why)) failStart("socket location", why);

  signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = requestStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);
  // The stop signals are let through only while waiting, so none is missed.
  sigset_t stopSignals, waiting;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stopSignals, &waiting);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGTERM);
  sigdelset(&waiting, SIGHUP);

  int lock = -1;
  const int listener = listenOn(where, lock);
  std::fprintf(stderr, "quillpad: the debug window is open on %s%s (Ctrl-C closes it)\n",
               where.path, options.noChild ? ", without its edit child" : "");

  Viewer viewer;
  viewer.hasEditor = !options.noChild;
  viewer.insertionLimit = options.exitAfter;
  std::vector<Client> clients;
  while (!stopRequested) {
    std::vector<pollfd> watched{{listener, POLLIN, 0}};
    for (const Client& client : clients) watched.push_back({client.fd, POLLIN, 0});
    if (ppoll(watched.data(), watched.size(), nullptr, &waiting) < 0) continue;  // a signal
    auto take = [&](std::size_t i) {
      const char* verdict = receive(viewer, clients[i]);
      if (verdict != nullptr) drop(clients, i, verdict[0] != '\0' ? verdict : nullptr);
      if (finished(viewer)) stopRequested = 1;
    };
    for (std::size_t i = clients.size(); i-- > 0;)
      if (watched[i + 1].revents != 0) take(i);
    // A client sends its first request as soon as it is connected: it is
    // mostly there already, and reading it now saves a round through ppoll.
    if (!stopRequested && (watched[0].revents & POLLIN) != 0 && acceptClient(listener, clients))
      take(clients.size() - 1);
  }

  // Gone from the lookups first, then the text is kept.
  close(listener);
  unlink(where.path);
  for (const Client& client : clients) close(client.fd);
  close(lock);
  flushDisplay();
  if (options.saveFile != nullptr) {
    if (!save(options.saveFile, viewer.edit.text)) {
      std::fprintf(stderr, "quillpad: cannot save the text to %s: %s\n", options.saveFile,
                   std::strerror(errno));
      return 1;
    }
    std::fprintf(stderr, "quillpad: saved %zu bytes to %s\n", viewer.edit.text.size(),
                 options.saveFile);
  }
  return 0;
}
