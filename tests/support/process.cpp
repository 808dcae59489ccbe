/*
 * Starts programs by fork and exec with pipes on their standard descriptors, and gathers output
 * and exit status against a deadline. run does this in one call; start, readUntil, writeInput and
 * finish spread it over a dialogue, with Child carrying the pid and the pipe ends until finish
 * closes them. Both ways of starting leave SIGPIPE ignored in the calling process, so that writing
 * to a child that has ended gives an error instead of killing the test.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace process {

long long nowMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

namespace {

// Close-on-exec drops the original pipe ends in the child, while the copies dup2 makes on 0 to 2
// stay open. Otherwise the child would hold a write end of its own input and never see it end.
void makePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
}

[[noreturn]] void execChild(const std::string& path, int in, int out, int err,
                            const std::vector<std::pair<std::string, std::string>>& env,
                            const std::vector<int>& closed = {},
                            const std::vector<std::string>& arguments = {}) {
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd : closed) close(fd);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  // An ignored signal stays ignored across exec, and an earlier run or start has set that in the
  // parent.
  signal(SIGPIPE, SIG_DFL);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  // _exit skips the exit handlers and stream buffers copied from the parent; a program that cannot
  // be executed shows up as exit code 127.
  _exit(127);
}

// Reads the two pipes until both are closed or the deadline passes.
void drain(int out, int err, std::string& outText, std::string& errText, long long deadline) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  // A descriptor of -1 counts as closed from the start, and poll skips it; run passes one for each
  // reader it has closed.
  int open = (out >= 0) + (err >= 0);
  while (open > 0) {
    long long left = deadline - nowMilliseconds();
    if (left <= 0) return;
    if (poll(fds, 2, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? outText : errText).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Retired at end of file or on a lasting error, since a hung-up pipe would make poll
        // return at once in every round.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

Outcome reap(int pid, long long deadline, Outcome outcome) {
  int status = 0;
  for (;;) {
    int done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (nowMilliseconds() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, so that none stays a zombie; status then tells of SIGKILL, or
      // of the child's own end if that came first.
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  outcome.exited = WIFEXITED(status);
  outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

}  // namespace

Outcome run(const std::string& path, const Options& options, int timeoutSeconds) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  for (int fd : options.readerGone) {
    // Closed before the fork, so that the child inherits no reader either and its first write
    // already fails.
    int& reader = (fd == 1 ? out : err)[0];
    close(reader);
    reader = -1;
  }
  int pid = fork();
  if (pid == 0)
    execChild(path, in[0], out[1], err[1], options.environment, options.closed, options.arguments);
  // The parent must let go of the child's ends: while it held a write end, the output pipes would
  // never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) (void)!write(in[1], options.input.data(), options.input.size());
  close(in[1]);

  const long long deadline = nowMilliseconds() + timeoutSeconds * 1000LL;
  Outcome outcome{};
  drain(out[0], err[0], outcome.out, outcome.err, deadline);
  if (out[0] >= 0) close(out[0]);
  if (err[0] >= 0) close(err[0]);
  return reap(pid, deadline, outcome);
}

Child start(const std::string& path, const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& environment) {
  int in[2], out[2];
  makePipe(in);
  makePipe(out);
  int pid = fork();
  // Passing 2 leaves the child on the test's own standard error, so finish returns an empty err.
  if (pid == 0) execChild(path, in[0], out[1], 2, environment, {}, arguments);
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  return Child{pid, in[1], out[0]};
}

std::string readUntil(Child& child, const std::string& until, int timeoutMilliseconds) {
  std::string text;
  const long long deadline = nowMilliseconds() + timeoutMilliseconds;
  // A read takes whatever has arrived, so the text may run past `until`; hand all of it to finish,
  // which only adds what comes later. At the deadline or end of output the text comes back without
  // `until`.
  while (text.find(until) == std::string::npos) {
    long long left = deadline - nowMilliseconds();
    if (left <= 0) break;
    pollfd fd{child.output, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(child.output, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

bool staysQuiet(Child& child, int milliseconds) {
  pollfd fd{child.output, POLLIN, 0};
  // End of output also wakes poll, so a child that has exited does not count as quiet.
  return poll(&fd, 1, milliseconds) == 0;
}

void writeInput(Child& child, const std::string& bytes) {
  (void)!write(child.input, bytes.data(), bytes.size());
}

Outcome finish(Child& child, std::string outputSoFar, int timeoutSeconds) {
  close(child.input);
  const long long deadline = nowMilliseconds() + timeoutSeconds * 1000LL;
  Outcome outcome{};
  outcome.out = std::move(outputSoFar);
  pollfd fd{child.output, POLLIN, 0};
  for (;;) {
    long long left = deadline - nowMilliseconds();
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    ssize_t n = read(child.output, buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(child.output);
  return reap(child.pid, deadline, outcome);
}

}  // namespace process
