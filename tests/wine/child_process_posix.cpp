/*
 * Forks a child that redirects its streams and replaces itself with the command, while the parent
 * polls for its end every 10 ms. Once waitFor has reaped a process, its id may be reused by the
 * system and must not be passed on again.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/wine/child_process.h"

namespace wine {

ProcessId spawn(const std::vector<std::string>& command, const std::string& directory,
                const std::string& log) {
  pid_t pid = fork();
  // The parent leaves here, with -1 if fork failed. Below runs only the child, whose failed chdir
  // or execv shows as exit code 126 or 127.
  if (pid != 0) return pid;
  if (chdir(directory.c_str()) != 0) _exit(126);
  int in = open("/dev/null", O_RDONLY);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

std::optional<int> waitFor(ProcessId process, std::chrono::milliseconds limit) {
  const auto pid = static_cast<pid_t>(process);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

void requestEnd(ProcessId process) {
  kill(static_cast<pid_t>(process), SIGTERM);
}

}  // namespace wine
