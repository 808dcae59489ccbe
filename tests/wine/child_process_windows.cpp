/*
 * Joins the words into one quoted command line, starts the process with its streams redirected and
 * hands its process handle to the caller. waitFor closes that handle whether or not the process
 * ended in time, so requestEnd must come before it.
 */
#include <windows.h>

#include "tests/wine/child_process.h"

namespace wine {

namespace {

// One command-line word, quoted the way the C run-time splits it again.
std::string quoted(const std::string& word) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: two held ones become five before a quote, but
    // stay two before a letter.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows, so trailing backslashes are doubled; otherwise the last would
  // escape it.
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

}  // namespace

ProcessId spawn(const std::vector<std::string>& command, const std::string& directory,
                const std::string& log) {
  std::string line;
  for (const auto& word : command) line += (line.empty() ? "" : " ") + quoted(word);

  // TRUE makes the handles inheritable, which the child needs to use them as its standard streams.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherited, OPEN_ALWAYS, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      directory.c_str(), &startup, &process);
  // The child holds its own inherited copies, so closing these does not cut off its output.
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!started) return -1;
  CloseHandle(process.hThread);
  return reinterpret_cast<ProcessId>(process.hProcess);
}

std::optional<int> waitFor(ProcessId process, std::chrono::milliseconds limit) {
  if (process == -1) return std::nullopt;
  const auto handle = reinterpret_cast<HANDLE>(process);
  std::optional<int> code;
  if (WaitForSingleObject(handle, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    if (GetExitCodeProcess(handle, &exitCode)) code = static_cast<int>(exitCode);
  } else {
    // Termination is asynchronous, so the wait gives the process up to 10 s to be gone.
    TerminateProcess(handle, 1);
    WaitForSingleObject(handle, 10000);
  }
  CloseHandle(handle);
  return code;
}

void requestEnd(ProcessId process) {
  TerminateProcess(reinterpret_cast<HANDLE>(process), 1);
}

}  // namespace wine
