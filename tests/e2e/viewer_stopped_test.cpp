// Either side of the link stopped. A viewer stopped with Ctrl-Z takes
// connections into its queue and answers nothing: what waits for it beside
// the demos (quillpad --wait-shown, scripts/lib/viewer.sh) must end anyway and
// say why. A demo stopped in a debugger for longer than the viewer's idle
// time has its connection closed by the viewer: it must find its window
// again, wherever it was stopped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/viewer_support.h"
#include "tests/support/case_names.h"
#include "tests/support/transcripts.h"

namespace {

using viewer::SocketDirectory;

// A generous bound for a run that must end: a process still running then has
// hung, and is killed and reported.
constexpr int runBoundSeconds = 60;

const std::string noAnswer = " does not answer: is it stopped? (fg, or kill it)\n";

// Stops a viewer as Ctrl-Z does, once it is seen stopped; continues it
// again at the end, whatever the test's outcome.
class StoppedViewer {
 public:
  explicit StoppedViewer(int pid) : pid_(pid) {
    kill(pid_, SIGSTOP);
    int status = 0;
    stopped_ = waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedViewer() { kill(pid_, SIGCONT); }
  bool stopped() const { return stopped_; }

 private:
  int pid_;
  bool stopped_ = false;
};

process::Outcome waitShown() {
  return process::run(viewer::programPath("quillpad"), {.arguments = {"--wait-shown"}},
                      runBoundSeconds);
}

// The queue of connections a viewer has not taken: free, or filled up to
// the last place a connection can take.
struct StoppedViewerCase {
  const char* name;
  bool queueFull;
};

void PrintTo(const StoppedViewerCase& c, std::ostream* os) {
  *os << c.name;
}

const StoppedViewerCase stoppedViewers[] = {{"with_room_in_its_queue", false},
                                            {"with_its_queue_full", true}};

class StoppedViewerWait : public ::testing::TestWithParam<StoppedViewerCase> {
 protected:
  void TearDown() override {
    for (int s : waiting) close(s);
    if (window.pid > 0) {
      kill(window.pid, SIGCONT);
      viewer::stop(window);
    }
  }
  SocketDirectory dir;
  viewer::Viewer window;
  std::vector<int> waiting;  // connections in the viewer's queue
};

TEST_P(StoppedViewerWait, EndsWithItsOwnStatusAndSaysWhichViewerDoesNotAnswer) {
  window = viewer::start(dir, {});
  ASSERT_TRUE(viewer::listening(dir));
  {
    StoppedViewer stopped(window.pid);
    ASSERT_TRUE(stopped.stopped());
    if (GetParam().queueFull) {
      // Connections that do not wait: the first one refused has found the
      // queue full.
      int why = 0;
      while (why == 0 && waiting.size() < 1000) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        dir.socket().copy(address.sun_path, sizeof address.sun_path - 1);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          waiting.push_back(s);
        } else {
          why = errno;
          close(s);
        }
      }
      EXPECT_EQ(why, EAGAIN) << "the queue did not fill up: " << std::strerror(why);
    }
    auto waited = waitShown();
    ASSERT_TRUE(waited.exited) << "still waiting for the stopped viewer";
    EXPECT_EQ(waited.exitCode, 3) << waited.err;
    // The viewer is named by its process when the connection reached it, by
    // its socket when it never did.
    const std::string which = GetParam().queueFull
                                  ? "on " + dir.socket()
                                  : "(quillpad, process " + std::to_string(window.pid) + ")";
    EXPECT_EQ(waited.err, "quillpad: the debug window " + which + noAnswer);
    EXPECT_EQ(waited.out, "");
  }
  // Continued, it answers again, once it has taken the connections queued
  // before this one: on a busy machine that can outlast one wait's time.
  auto waited = waitShown();
  for (int tries = 1; tries < 10 && !(waited.exited && waited.exitCode == 0); ++tries)
    waited = waitShown();
  EXPECT_EQ(waited.exitCode, 0) << waited.err;
  auto ending = viewer::stop(window);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Viewers, StoppedViewerWait, ::testing::ValuesIn(stoppedViewers), caseName);

// scripts/lib/viewer.sh against a viewer it started and that was then stopped
// (kill -STOP): each step of the script ends, and wait_viewer_shown says
// which viewer does not answer.
struct ScriptCase {
  const char* name;
  const char* step;  // shell code run with the viewer stopped
  bool saysNoAnswer;
  bool viewerEnds;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
  *os << c.name;
}

const ScriptCase scriptSteps[] = {
    {"wait_viewer_shown", "wait_viewer_shown", true, false},
    {"stop_viewer", "stop_viewer", false, true},
};

class ScriptWithAStoppedViewer : public ::testing::TestWithParam<ScriptCase> {
 protected:
  void TearDown() override {
    // A script killed at the bound leaves its viewer stopped: it goes too.
    if (viewerPid > 0 &&
        viewer::readFile("/proc/" + std::to_string(viewerPid) + "/cmdline").find("quillpad") !=
            std::string::npos)
      kill(viewerPid, SIGKILL);
  }
  SocketDirectory dir;
  int viewerPid = 0;
};

TEST_P(ScriptWithAStoppedViewer, GoesOn) {
  const ScriptCase& c = GetParam();
  const std::string script = std::string(R"(set -euo pipefail
viewer_program=$1
source "$2"
start_viewer "$3" /dev/null
pid=$viewer_pid
echo "viewer $pid"
kill -STOP "$pid"
for _ in $(seq 1000); do
  grep -q '^State:[[:space:]]*T' "/proc/$pid/status" && break
  sleep 0.01
done
)") + c.step + R"(
echo "went on"
if kill -0 "$pid" 2>/dev/null; then
  echo "the viewer still runs"
  kill -KILL "$pid"
fi
)";
  auto run = process::run(
      "/bin/bash",
      {.arguments = {"-c", script, "test", viewer::programPath("quillpad"),
                     std::string(SOURCE_DIR) + "/scripts/lib/viewer.sh", dir.file("viewer.log")}},
      runBoundSeconds);
  std::sscanf(run.out.c_str(), "viewer %d", &viewerPid);
  ASSERT_GT(viewerPid, 0) << run.out << run.err;
  ASSERT_TRUE(run.exited) << "the script waited for the stopped viewer:\n" << run.out << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "viewer " + std::to_string(viewerPid) + "\nwent on\n" +
                         (c.viewerEnds ? "" : "the viewer still runs\n"));
  const std::string said =
      "quillpad: the debug window (quillpad, process " + std::to_string(viewerPid) + ")" + noAnswer;
  EXPECT_EQ(run.err, c.saysNoAnswer ? said : "");
}

INSTANTIATE_TEST_SUITE_P(Steps, ScriptWithAStoppedViewer, ::testing::ValuesIn(scriptSteps),
                         caseName);

// ---- a demo stopped in a debugger ----

// Where the demo is stopped: right after the count-th return from one of its
// system calls. mmx_logic's calls to the link, in order: FindWindowA connects
// (connect, getsockopt for the peer's user), then it and FindWindowExA and
// the clear each send a request (sendmsg) and read its answer (recvfrom);
// every line then finds both windows from memory after a check that the
// connection is still open (poll), and sends its text and its line end.
struct StopPoint {
  const char* name;
  long call;
  long alsoCall;  // the same point by another system call (poll or ppoll); -1: none
  int count;
};

void PrintTo(const StopPoint& c, std::ostream* os) {
  *os << c.name;
}

const StopPoint stopPoints[] = {
    {"connected_before_its_first_request", SYS_connect, -1, 1},
    {"viewer_checked_before_its_first_request", SYS_getsockopt, -1, 1},
    {"first_request_sent_before_its_answer", SYS_sendmsg, -1, 1},
    {"after_its_first_answer", SYS_recvfrom, -1, 1},
    {"after_a_lookup_answered_from_memory", SYS_poll, SYS_ppoll, 2},
    {"between_a_line_and_its_line_end", SYS_recvfrom, -1, 4},
    {"between_two_lines", SYS_recvfrom, -1, 5},
};

// Runs the program under ptrace, with standard input /dev/null and its
// output in files; when it returns from the system call of the stop point,
// calls whileStopped and then lets it run on untraced. False when the program
// never got there.
bool runStoppedAt(const std::string& path, const StopPoint& at, const std::string& out,
                  const std::function<void()>& whileStopped, process::Outcome& outcome) {
  const int pid = fork();
  if (pid == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(nothing, 0);
    dup2(output, 1);
    dup2(output, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);  // stopped at its start
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool stopped = false, inCall = false;
  int seen = 0, passOn = 0;
  while (WIFSTOPPED(status)) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, passOn);
    passOn = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      passOn = WSTOPSIG(status);  // a signal of its own
      continue;
    }
    inCall = !inCall;
    if (inCall) continue;
    user_regs_struct registers{};
    ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
    const long call = static_cast<long>(registers.orig_rax);
    if ((call == at.call || call == at.alsoCall) && ++seen == at.count) {
      stopped = true;
      whileStopped();
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      break;
    }
  }
  // Untraced now, or ended: collect it, within the bound.
  const long long deadline = process::nowMilliseconds() + runBoundSeconds * 1000LL;
  while (!(WIFEXITED(status) || WIFSIGNALED(status))) {
    if (waitpid(pid, &status, WNOHANG) == pid) continue;
    if (process::nowMilliseconds() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  outcome = process::Outcome{viewer::readFile(out), "", WIFEXITED(status),
                             WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                             WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  return stopped;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
    ++count;
  return count;
}

class PausedDemo : public ::testing::TestWithParam<StopPoint> {
 protected:
  SocketDirectory dir;
};

TEST_P(PausedDemo, KeepsItsWindow) {
  auto window = viewer::start(dir, {"--idle-close", "1", "--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  const std::string idleClose = "quillpad: dropped a client: idle for 1 s";
  // Stopped until the viewer has closed its connection for idleness.
  bool closed = false;
  auto untilClosed = [&] {
    const std::size_t before = countOf(viewer::readFile(window.err), idleClose);
    const long long deadline = process::nowMilliseconds() + runBoundSeconds * 1000LL;
    while (!closed && process::nowMilliseconds() < deadline) {
      closed = countOf(viewer::readFile(window.err), idleClose) > before;
      usleep(10000);
    }
  };
  process::Outcome run{};
  const bool stopped = runStoppedAt(viewer::programPath("mmx_logic"), GetParam(),
                                    dir.file("mmx_logic.out"), untilClosed, run);
  auto ending = viewer::stop(window);
  ASSERT_TRUE(stopped) << "mmx_logic never came to the stop point:\n" << run.out;
  ASSERT_TRUE(closed) << "the viewer never closed the stopped demo's connection:\n" << ending.err;
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "") << "no window found, with the viewer running";
  EXPECT_EQ(viewer::readFile(dir.file("saved")), transcripts::logicWindowText);
}

INSTANTIATE_TEST_SUITE_P(StopPoints, PausedDemo, ::testing::ValuesIn(stopPoints), caseName);

}  // namespace
