// The stepping view ends with its program, and its program with it: a view
// stopped by a signal (Ctrl-C, a hang-up, a termination) ends the program at
// once, also while a message box waits, leaves nothing running, and never ends
// with 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/step_support.h"
#include "tests/support/case_names.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// The processes whose parent is pid.
std::vector<int> childrenOf(int pid) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 2, "%c %d", &state, &parent) == 2 && parent == pid)
      children.push_back(std::stoi(name));
  }
  return children;
}

// Whether a process still runs: there, and not a zombie waiting to be reaped.
bool runs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && text.substr(close + 2, 1) != "Z";
}

// Waits at most five seconds for a process to be gone.
bool gone(int pid) {
  for (int i = 0; i < 100 && runs(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return !runs(pid);
}

struct SignalCase {
  const char* label;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.label;
}

class SteppingStopped : public ::testing::TestWithParam<SignalCase> {};

// msg_proc's box waits for a line on standard input (--interactive), the
// program stopped inside MessageBoxA; then the view gets the signal.
TEST_P(SteppingStopped, EndsTheProgramAtOnceAndNeverWithZero) {
  const SignalCase& c = GetParam();
  const stepping::Folders folders(std::string("signal-") + c.label);
  process::Child view =
      process::start(STEP_PATH, {"--interactive", "msg_proc"}, folders.environment());
  // The box, drawn: it waits for Enter.
  const std::string shown = process::readUntil(view, "[ OK ]", 60000);
  ASSERT_NE(shown.find("call MessageBoxA"), std::string::npos) << shown;
  const std::vector<int> programs = childrenOf(view.pid);
  ASSERT_EQ(programs.size(), 1u) << "the view runs one program";
  EXPECT_TRUE(process::staysQuiet(view, 300)) << "the box does not wait";

  kill(view.pid, c.signal);
  const auto outcome = process::finish(view, shown, 30);

  EXPECT_FALSE(outcome.exited) << "the view ended with exit code " << outcome.exitCode;
  EXPECT_EQ(outcome.signal, c.signal);
  EXPECT_TRUE(gone(programs[0])) << "the program " << programs[0] << " still runs";
  EXPECT_EQ(outcome.out.find("the box was closed"), std::string::npos) << outcome.out;
}

const SignalCase signalCases[] = {
    {"terminate", SIGTERM},
    {"hang_up", SIGHUP},
    {"interrupt", SIGINT},
};

INSTANTIATE_TEST_SUITE_P(Step, SteppingStopped, ::testing::ValuesIn(signalCases), caseName);

// A view killed outright gets no say: the kernel ends its program with it.
TEST(SteppingStopped, KilledOutrightTheProgramEndsWithIt) {
  const stepping::Folders folders("signal-kill");
  process::Child view =
      process::start(STEP_PATH, {"--interactive", "msg_proc"}, folders.environment());
  const std::string shown = process::readUntil(view, "[ OK ]", 60000);
  const std::vector<int> programs = childrenOf(view.pid);
  ASSERT_EQ(programs.size(), 1u) << shown;
  kill(view.pid, SIGKILL);
  const auto outcome = process::finish(view, shown, 30);
  EXPECT_EQ(outcome.signal, SIGKILL);
  EXPECT_TRUE(gone(programs[0])) << "the program " << programs[0] << " still runs";
}

// A program that ends ends its view: the box answered, both are done, with
// the program's exit code said.
TEST(SteppingStopped, WhenTheProgramEndsSoDoesItsView) {
  const stepping::Folders folders("signal-none");
  process::Child view =
      process::start(STEP_PATH, {"--interactive", "msg_proc"}, folders.environment());
  const std::string shown = process::readUntil(view, "[ OK ]", 60000);
  const std::vector<int> programs = childrenOf(view.pid);
  ASSERT_EQ(programs.size(), 1u) << shown;
  process::writeInput(view, "\n");
  const auto outcome = process::finish(view, shown, 30);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_NE(outcome.out.find("the box was closed: MessageBoxA returned 1 in EAX"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("msg_proc ended with exit code 0"), std::string::npos) << outcome.out;
  EXPECT_TRUE(gone(programs[0]));
}

// Ctrl-C in a terminal: the terminal sends SIGINT to its foreground process
// group, the view and its program alike, while the box waits for Enter.
TEST(SteppingStopped, CtrlCInATerminalAtABoxEndsBothAtOnce) {
  const stepping::Folders folders("signal-terminal");
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  const auto environment = folders.environment();
  const pid_t view = fork();
  if (view == 0) {
    // A session of its own, whose controlling terminal is the new one.
    setsid();
    const int own = open(side.c_str(), O_RDWR);
    if (own < 0) _exit(126);
    ioctl(own, TIOCSCTTY, 0);
    dup2(own, 0);
    dup2(own, 1);
    dup2(own, 2);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execl(STEP_PATH, STEP_PATH, "--interactive", "msg_proc", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(view, 0);

  // What the terminal shows, up to the box's prompt.
  std::string shown;
  const long long deadline = process::nowMilliseconds() + 60000;
  while (shown.find("Press Enter") == std::string::npos && process::nowMilliseconds() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, n);
  }
  ASSERT_NE(shown.find("Press Enter"), std::string::npos) << shown;
  const std::vector<int> programs = childrenOf(view);
  ASSERT_EQ(programs.size(), 1u) << shown;

  ASSERT_EQ(write(terminal, "\x03", 1), 1);  // Ctrl-C
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 300 && ended == 0; ++i) {
    ended = waitpid(view, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Keep reading, so that the view never waits on a full terminal.
    char buffer[4096];
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 0) > 0 && read(terminal, buffer, sizeof buffer) > 0) {
    }
  }
  if (ended == 0) {
    kill(view, SIGKILL);
    waitpid(view, &status, 0);
  }
  close(terminal);
  EXPECT_EQ(ended, view) << "the view did not end at Ctrl-C";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_TRUE(gone(programs[0])) << "the program " << programs[0] << " still runs";
}

}  // namespace
