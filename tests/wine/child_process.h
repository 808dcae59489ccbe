// Starting and waiting for the suite's processes, on Linux (Wine's loader,
// Xvfb) and on Windows (the programs themselves).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wine {

using ProcessId = std::intptr_t;  // a process id on Linux, a process handle on Windows

// Starts command[0] with the rest as its arguments, in `directory`, with
// standard input empty and standard output and error appended to `log`.
// Returns -1 when it cannot be started.
ProcessId spawn(const std::vector<std::string>& command, const std::string& directory,
                const std::string& log);

// Waits for the process to end and returns its exit code; ends it when the
// time runs out (and returns nothing, as for a process ended by a signal).
std::optional<int> waitFor(ProcessId process, std::chrono::milliseconds limit);

// Asks the process to end (Linux: SIGTERM) without waiting for it.
void requestEnd(ProcessId process);

}  // namespace wine
