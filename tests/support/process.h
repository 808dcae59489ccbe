// Runs a program as a child process and collects what it did.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace process {

struct Outcome {
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
  bool exited;      // ended by exit (false: by a signal)
  int exitCode;     // when exited
  int signal;       // when not exited
};

struct Options {
  // The program's arguments (none unless given).
  std::vector<std::string> arguments;
  // Bytes on standard input, after which it is closed; an empty text means
  // standard input is closed from the start.
  std::string input;
  // Added to the environment (NAME, value).
  std::vector<std::pair<std::string, std::string>> environment;
  // Standard descriptors (0, 1, 2) the program starts with closed.
  std::vector<int> closed;
  // Standard output or error (1, 2) as a pipe whose reader is gone before
  // the program starts: every write to it fails.
  std::vector<int> readerGone;
};

// Runs path and waits at most timeoutSeconds for it to end; a program still
// running then is killed (and reported as killed).
Outcome run(const std::string& path, const Options& options = {}, int timeoutSeconds = 30);

// A child whose standard input stays open until the test writes or closes it.
struct Child {
  int pid;
  int input;   // write end of its standard input
  int output;  // read end of its standard output
};

Child start(const std::string& path, const std::vector<std::string>& arguments = {},
            const std::vector<std::pair<std::string, std::string>>& environment = {});
// Reads standard output until it holds `until`, or the wait runs out.
std::string readUntil(Child& child, const std::string& until, int timeoutMilliseconds);
// True when nothing arrives on standard output within the time given.
bool staysQuiet(Child& child, int milliseconds);
void writeInput(Child& child, const std::string& bytes);
// Closes standard input, reads the rest of the output and reaps the child.
Outcome finish(Child& child, std::string outputSoFar, int timeoutSeconds = 30);

// The monotonic clock in milliseconds, for the tests' bounded waits.
long long nowMilliseconds();

}  // namespace process
