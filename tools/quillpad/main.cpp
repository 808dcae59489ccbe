// quillpad: the debug window of the MMX demos on Linux. It plays the window
// the demos look for, a top-level window of class "Quillpad" with an edit
// child of class "RichEdit20A", and shows on standard output what the demos
// write into it.
//
//   quillpad [--no-child] [--save FILE] [--exit-after N] [--idle-close SECONDS]
//   quillpad --wait-shown
//
//   --no-child      the window has no edit child: the demos find the window,
//                   send nothing and show no warning
//   --save FILE     when the viewer ends (Ctrl-C, SIGTERM, --exit-after),
//                   writes the exact bytes it holds to FILE
//   --exit-after N  ends after applying N insertions (EM_REPLACESEL)
//   --idle-close S  closes a client that has completed no request for S
//                   seconds (60 unless given)
//   --wait-shown    starts no viewer: waits until the running viewer's
//                   terminal has taken what it has shown so far (at most
//                   2 s), then ends with 0; with 1 when it has not, or no
//                   viewer runs; with 3, saying so, when the viewer does not
//                   answer within 4 s (stopped with Ctrl-Z). For scripts that
//                   print beside the viewer.
//   --help          prints this and ends
//
// The socket's location is described in platform/common/quillpad_link.h. One
// viewer per location: a second one says so and exits with 1. A request is
// answered once it is applied to the text; what the viewer shows reaches its
// terminal apart from that (terminal_writer.h), and its limits on clients are
// in clients.h.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/common/output.h"
#include "platform/common/quillpad_link.h"
#include "tools/quillpad/clients.h"
#include "tools/quillpad/terminal_writer.h"
#include "tools/quillpad/viewer.h"

namespace {

struct Options {
  bool noChild = false;
  const char* saveFile = nullptr;
  unsigned long long exitAfter = 0;  // 0: run until told to stop
  unsigned long long idleSeconds = 60;
};

// What the terminal may hold back before output is dropped with a note.
constexpr std::size_t displayBacklog = 1 << 20;
// Shown text goes to the terminal once the clients pause for a millisecond,
// a client leaves (a demo's lines are out before the next program starts),
// or this much of it has gathered: no write comes between one answer and the
// next request of a demo that is sending lines.
constexpr long displayPauseNanoseconds = 1000000;
constexpr std::size_t displayBatch = 64 * 1024;
// How long the end waits for a terminal that does not take the last output.
constexpr int finalDrainMilliseconds = 2000;
// How long --wait-shown waits for the viewer's answer, connecting, sending
// and receiving: the viewer's own wait for its terminal, and as long again
// for a busy viewer to get to it. A viewer that does not answer by then is
// not running (stopped with Ctrl-Z, or hung).
constexpr int waitShownDeadlineMilliseconds = 2 * static_cast<int>(shownWaitMilliseconds);
// --wait-shown's exit code when the viewer does not answer (2 is a usage error).
constexpr int noAnswerStatus = 3;

constexpr char usageText[] =
    "usage: quillpad [--no-child] [--save FILE] [--exit-after N] [--idle-close SECONDS]\n"
    "       quillpad --wait-shown\n"
    "\n"
    "The debug window of the MMX demos: shows on standard output the text they\n"
    "write into it. Ctrl-C closes it.\n"
    "\n"
    "  --no-child          the window has no \"RichEdit20A\" child: the demos find\n"
    "                      the window, send nothing and show no warning\n"
    "  --save FILE         when the viewer ends, writes the exact bytes it holds\n"
    "                      to FILE\n"
    "  --exit-after N      ends after applying N insertions (EM_REPLACESEL)\n"
    "  --idle-close S      closes a client that has completed no request for S\n"
    "                      seconds (60 unless given)\n"
    "  --wait-shown        starts no viewer: waits until the running viewer's\n"
    "                      terminal has taken what it has shown so far (at most\n"
    "                      2 s); ends with 0, or 1 when it has not or none runs,\n"
    "                      or 3 when the viewer does not answer within 4 s\n"
    "  --help              prints this and ends\n";

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "quillpad: %s\n%s", problem, usageText);
  std::exit(2);
}

unsigned long long positiveNumber(const char* text, const char* problem) {
  char* end = nullptr;
  errno = 0;
  unsigned long long number = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number == 0 || text[0] == '-') usage(problem);
  return number;
}

// The viewer that does not answer, as a person finds it: by its process when
// the connection reached it, else by its socket (its queue stayed full).
std::string whichViewer(int viewerProcess) {
  if (viewerProcess != 0) return "(quillpad, process " + std::to_string(viewerProcess) + ")";
  quillpad::SocketPath where{};
  const char* why = nullptr;
  return quillpad::socketPath(where, &why) ? std::string("on ") + where.path : "(quillpad)";
}

// A script waits here between a program and its next line, so a viewer that
// does not answer must neither hold it for ever nor leave it silent.
[[noreturn]] void waitShownAndExit() {
  std::int64_t result = 0;
  int viewerProcess = 0;
  const quillpad::Reply reply =
      quillpad::askWithin(quillpad::requestAbout(quillpad::waitShown), nullptr, nullptr,
                          waitShownDeadlineMilliseconds, result, viewerProcess);
  if (reply == quillpad::Reply::late) {
    std::fprintf(stderr,
                 "quillpad: the debug window %s does not answer: is it stopped? (fg, or kill it)\n",
                 whichViewer(viewerProcess).c_str());
    std::exit(noAnswerStatus);
  }
  std::exit(reply == quillpad::Reply::given && result == 1 ? 0 : 1);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(usageText, stdout);
      std::exit(0);
    } else if (option == "--wait-shown") {
      waitShownAndExit();
    } else if (option == "--no-child") {
      options.noChild = true;
    } else if (option == "--save") {
      if (++i == argc) usage("--save needs a file name");
      options.saveFile = argv[i];
    } else if (option == "--exit-after") {
      if (++i == argc) usage("--exit-after needs a number");
      options.exitAfter = positiveNumber(argv[i], "--exit-after needs a positive number");
    } else if (option == "--idle-close") {
      if (++i == argc) usage("--idle-close needs a number of seconds");
      options.idleSeconds = positiveNumber(argv[i], "--idle-close needs a positive number");
      if (options.idleSeconds > 86400 * 365) usage("--idle-close: at most a year");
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

// The socket file a viewer made: it removes that one only, and only while it
// is still there (another may stand in its place by then).
struct SocketIdentity {
  dev_t device;
  ino_t inode;
};

// True when a viewer answers on the socket path.
bool viewerAnswers(const sockaddr_un& address) {
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool answers =
      connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return answers;
}

// Makes sure the socket directory is there (creating the default one) and
// private, takes the one-viewer lock and listens on a fresh socket.
int listenOn(const quillpad::SocketPath& where, int& lock, SocketIdentity& made) {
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

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, where.path, std::strlen(where.path) + 1);
  // The lock file may have been removed under a running viewer, whose lock
  // then guards nothing: a viewer that answers on the socket is running.
  if (viewerAnswers(address)) {
    std::fprintf(stderr, "quillpad: another viewer is already running on %s\n", where.path);
    std::exit(1);
  }
  // Holding the lock, with no viewer answering, any socket left here
  // belongs to a viewer that died.
  if (unlink(where.path) != 0 && errno != ENOENT) failStart(where.path, std::strerror(errno));
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) failStart("socket", std::strerror(errno));
  struct stat status;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      lstat(where.path, &status) != 0 || chmod(where.path, 0600) != 0 || listen(listener, 16) != 0)
    failStart(where.path, std::strerror(errno));
  made = {status.st_dev, status.st_ino};
  return listener;
}

// Removes the socket file if it is still the one this viewer made.
void removeOwnSocket(const char* path, const SocketIdentity& made) {
  struct stat status;
  if (lstat(path, &status) == 0 && status.st_dev == made.device && status.st_ino == made.inode)
    unlink(path);
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Written part by part: the text is never copied whole.
bool save(const char* file, const EditText& edit) {
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, edit.beforeCaret) && writeAll(fd, edit.afterCaret);
  return close(fd) == 0 && written;
}

long long nowMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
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
  // The stop signals are let through only while waiting, so none is missed
  // (and the writers' threads, started after this, never take them).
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
  SocketIdentity made{};
  const int listener = listenOn(where, lock, made);

  // Kept to the end of the process, which their threads share.
  auto* display = new TerminalWriter(1, displayBacklog);
  auto* messages = new TerminalWriter(2, displayBacklog);
  auto say = [messages](const std::string& line) { messages->write(line + "\n"); };
  say(std::string("quillpad: the debug window is open on ") + where.path +
      (options.noChild ? ", without its edit child" : "") + " (Ctrl-C closes it)");

  Viewer viewer;
  viewer.hasEditor = !options.noChild;
  viewer.insertionLimit = options.exitAfter;
  viewer.display.batch = displayBatch;
  viewer.display.handOver = [display](std::string& shown) {
    display->write(shown);
    shown.clear();
  };
  // A client that waits for the terminal: all shown so far goes to it now.
  ShownTracking tracking{[&viewer, display] {
                           catchUp(viewer.display, viewer.edit, nowMilliseconds());
                           display->write(viewer.display.pending);
                           viewer.display.pending.clear();
                           return display->handed();
                         },
                         [display](std::uint64_t mark) { return display->took(mark); }};
  Clients clients(viewer, static_cast<long long>(options.idleSeconds) * 1000, say, tracking);
  std::uint64_t cutSeen = 0;
  bool fullSaid = false;
  int status = 0;
  while (!stopRequested && !finished(viewer)) {
    long long now = nowMilliseconds();
    std::vector<pollfd>& watched = clients.watched(listener, now);
    // The longest wait: a client's idle time or the back-off; shown text
    // waits for a pause of the clients, a redraw for its time and a pause.
    const long long limit = clients.waitLimit(now);
    long long waitNanoseconds = limit < 0 ? -1 : limit * 1000000;
    auto atMost = [&waitNanoseconds](long long nanoseconds) {
      if (waitNanoseconds < 0 || nanoseconds < waitNanoseconds) waitNanoseconds = nanoseconds;
    };
    if (!viewer.display.pending.empty()) atMost(displayPauseNanoseconds);
    const long long catchUpAt = nextCatchUp(viewer.display, viewer.edit);
    if (catchUpAt >= 0) atMost(std::max(catchUpAt - now, 0LL) * 1000000 + displayPauseNanoseconds);
    const timespec wait{static_cast<time_t>(waitNanoseconds / 1000000000),
                        static_cast<long>(waitNanoseconds % 1000000000)};
    const bool waitForever = waitNanoseconds < 0;
    const int ready =
        ppoll(watched.data(), watched.size(), waitForever ? nullptr : &wait, &waiting);
    if (ready < 0) {
      if (errno == EINTR) continue;  // a stop signal, looked at above
      say(std::string("quillpad: cannot wait for clients: ") + std::strerror(errno));
      status = 1;
      break;
    }
    const std::size_t connected = clients.size();
    now = nowMilliseconds();
    clients.serve(listener, now);
    // Said once each time the text fills up, not for every insertion cut.
    if (viewer.bytesCut != cutSeen && !fullSaid)
      say("quillpad: the text is at its limit of " + std::to_string(textLimit >> 20) +
          " MiB: insertions are cut off there until the text is replaced");
    fullSaid = sizeOf(viewer.edit) == textLimit && (fullSaid || viewer.bytesCut != cutSeen);
    cutSeen = viewer.bytesCut;
    const bool paused = ready == 0 || clients.size() < connected;
    if (paused) catchUp(viewer.display, viewer.edit, now);
    if (!viewer.display.pending.empty() &&
        (paused || viewer.display.pending.size() >= displayBatch)) {
      display->write(viewer.display.pending);
      viewer.display.pending.clear();
    }
  }

  // Gone from the lookups first, then the text is kept.
  close(listener);
  removeOwnSocket(where.path, made);
  clients.closeAll();
  close(lock);
  viewer.display.redrawnAt = -1000000000;  // the last view is the whole text, whenever redrawn
  catchUp(viewer.display, viewer.edit, nowMilliseconds());
  display->write(viewer.display.pending);
  if (options.saveFile != nullptr) {
    if (save(options.saveFile, viewer.edit)) {
      say("quillpad: saved " + std::to_string(sizeOf(viewer.edit)) + " bytes to " +
          options.saveFile);
    } else {
      say(std::string("quillpad: cannot save the text to ") + options.saveFile + ": " +
          std::strerror(errno));
      status = 1;
    }
  }
  // A terminal that takes nothing more does not keep the viewer from ending.
  display->drain(finalDrainMilliseconds);
  messages->drain(finalDrainMilliseconds);
  _exit(status);
}
