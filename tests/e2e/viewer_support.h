// The debug-window viewer (quillpad) as the end-to-end tests drive it: a
// private socket directory per test, the viewer started with options and
// its output in files, raw clients, and programs run with that directory.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace viewer {

// A fresh directory of mode 0700, named in QUILLPAD_DIR for this process and
// every program it starts; removed with what it holds at the end.
struct SocketDirectory {
  std::string path;
  SocketDirectory();
  ~SocketDirectory();
  std::string socket() const { return path + "/quillpad.socket"; }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

struct Viewer {
  int pid = -1;
  std::string out;  // files holding its standard output and error
  std::string err;
};

struct Ending {
  bool exited;
  int exitCode;
  int signal;
  std::string out;
  std::string err;
};

// Starts the viewer with the options given; it writes to files in dir, or
// its standard output to the descriptor output when that is given. The
// standard descriptors listed in closed are closed when it starts.
Viewer start(const SocketDirectory& dir, const std::vector<std::string>& options,
             const std::string& tag = "viewer", const std::vector<int>& closed = {},
             int output = -1);
// True once the socket answers a connection, within the time given.
bool listening(const SocketDirectory& dir, int timeoutMilliseconds = 5000);
// Waits for the viewer to end on its own, then collects what it wrote; a
// viewer still running after the time given is killed.
Ending waitForEnd(Viewer& v, int timeoutMilliseconds = 10000);
// Asks the viewer to end (SIGTERM by default) and waits for it.
Ending stop(Viewer& v, int signal = 15);

std::string readFile(const std::string& path);

// A program of the build, run with standard input closed.
process::Outcome runProgram(const std::string& name, int timeoutSeconds = 30);
std::string programPath(const std::string& name);

// A connection to the viewer's socket; -1 when there is none.
int connectTo(const SocketDirectory& dir);

// A raw client: connects, sends the bytes, closes its sending side and
// reads until the viewer closes the connection (or the time runs out).
struct RawExchange {
  bool connected;
  std::string received;
  bool closedByViewer;
};
RawExchange exchange(const SocketDirectory& dir, const std::string& bytes,
                     int timeoutMilliseconds = 5000);

}  // namespace viewer
