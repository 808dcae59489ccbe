/*
 * Runs the viewer as a child process and talks to it over a Unix socket in a temporary directory.
 * The SocketDirectory has to exist first, since it sets the variable the child inherits and holds
 * both the socket and the output files. start forks and returns the pid with the file names, and
 * listening polls until a connection succeeds, after which raw clients can be used. stop and
 * waitForEnd reap the child and read its files, so they must run before the directory is
 * destroyed.
 */
#include "tests/e2e/viewer_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace viewer {

namespace {

int connectToPath(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy leaves the last byte of the zeroed array alone, so the path stays null-terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  return s;
}

}  // namespace

SocketDirectory::SocketDirectory() {
  char name[] = "/tmp/quillpad-e2e-XXXXXX";
  // mkdtemp rewrites the X's in place, hence a writable array.
  if (mkdtemp(name) == nullptr) std::abort();
  path = name;
  setenv("QUILLPAD_DIR", path.c_str(), 1);
}

SocketDirectory::~SocketDirectory() {
  unsetenv("QUILLPAD_DIR");
  std::error_code ignored;
  // If a test took permissions away, remove_all could not list or delete the entries without this.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path, ignored);
}

std::string programPath(const std::string& name) {
  return std::string(PROGRAM_DIR) + "/" + name;
}

int connectTo(const SocketDirectory& dir) {
  return connectToPath(dir.socket());
}

Viewer start(const SocketDirectory& dir, const std::vector<std::string>& options,
             const std::string& tag, const std::vector<int>& closed, int output) {
  Viewer v;
  v.out = dir.file(tag + ".out");
  v.err = dir.file(tag + ".err");
  const std::string path = programPath("quillpad");
  v.pid = fork();
  if (v.pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = output >= 0 ? output : open(v.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(v.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Numbers 0 to 2 are kept because they already are the standard descriptors.
    for (int fd : {in, out, err})
      if (fd > 2) close(fd);
    // Must follow the dup2 calls, which would open these descriptors again.
    for (int fd : closed) close(fd);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& option : options) argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(nullptr);
    // An ignored SIGPIPE survives execv, and exchange ignores it in this process.
    signal(SIGPIPE, SIG_DFL);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails; the test then sees exit code 127.
    _exit(127);
  }
  return v;
}

bool listening(const SocketDirectory& dir, int timeoutMilliseconds) {
  const long long deadline = process::nowMilliseconds() + timeoutMilliseconds;
  while (process::nowMilliseconds() < deadline) {
    int s = connectToPath(dir.socket());
    if (s >= 0) {
      close(s);  // the viewer drops an empty connection without a word
      return true;
    }
    usleep(5000);
  }
  return false;
}

Ending waitForEnd(Viewer& v, int timeoutMilliseconds) {
  const long long deadline = process::nowMilliseconds() + timeoutMilliseconds;
  int status = 0;
  for (;;) {
    if (waitpid(v.pid, &status, WNOHANG) == v.pid) break;
    if (process::nowMilliseconds() > deadline) {
      kill(v.pid, SIGKILL);
      // Reaps the killed child and fills status, so the Ending normally reports signal 9 and exit
      // code -1.
      waitpid(v.pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  v.pid = -1;
  return Ending{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                WIFSIGNALED(status) ? WTERMSIG(status) : 0, readFile(v.out), readFile(v.err)};
}

Ending stop(Viewer& v, int signal) {
  kill(v.pid, signal);
  return waitForEnd(v);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

process::Outcome runProgram(const std::string& name, int timeoutSeconds) {
  return process::run(programPath(name), {}, timeoutSeconds);
}

RawExchange exchange(const SocketDirectory& dir, const std::string& bytes,
                     int timeoutMilliseconds) {
  RawExchange result{false, {}, false};
  int s = connectToPath(dir.socket());
  if (s < 0) return result;
  result.connected = true;
  signal(SIGPIPE, SIG_IGN);
  (void)!send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Ends the viewer's input while replies can still arrive.
  shutdown(s, SHUT_WR);
  const long long deadline = process::nowMilliseconds() + timeoutMilliseconds;
  for (;;) {
    // Recomputed on each pass, so a trickle of small replies cannot stretch the total wait.
    long long left = deadline - process::nowMilliseconds();
    pollfd fd{s, POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) break;
    char buffer[256];
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    // A receive error counts as closed too; running out of time does not.
    if (n <= 0) {
      result.closedByViewer = true;
      break;
    }
    result.received.append(buffer, static_cast<std::size_t>(n));
  }
  close(s);
  return result;
}

}  // namespace viewer
