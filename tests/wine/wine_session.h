// The Wine suite's surroundings: an X display of its own (Xvfb), a Wine
// prefix of its own, and the test-only Windows programs that stand beside a
// program under test (a box watcher and a test debug window).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/wine/child_process.h"

namespace wine {

// Starts Xvfb and initialises the prefix; false with `error` set on failure.
bool startSession(std::string& error);
void endSession();

// A message box as the watcher saw it.
struct Box {
  std::string caption;  // exact bytes
  std::string text;     // exact bytes
  std::string icon;     // none, information, warning, error, question, other
  std::string buttons;  // e.g. "OK"
};

// What the test debug window received and held at its end.
struct WindowRecord {
  std::vector<std::string> messages;  // "WM_SETTEXT <bytes>", "EM_REPLACESEL <wParam> <bytes>"
  std::string finalText;
  bool ended = false;  // the window wrote its final text
};

struct WindowOptions {
  bool child = true;
  int closeAfter = -1;  // insertions, or -1
  // The window appears only after this delay, while the program's first box
  // is held open until it has appeared.
  int delayMilliseconds = 0;
};

struct CaseResult {
  bool finished = false;  // the program ended within the time allowed
  int exitCode = -1;
  std::vector<Box> boxes;
  std::optional<WindowRecord> window;
  std::string output;   // what the program wrote (standard output and error)
  std::string problem;  // set when the harness itself could not do its part
};

// Runs one Windows program of the x64 build under Wine with the box watcher,
// and with the test debug window when `window` is given.
CaseResult runProgram(const std::string& program,
                      std::optional<WindowOptions> window = std::nullopt);

// The same for one of the program frame's test programs (raise_program,
// fault_program) of the x64 build.
CaseResult runTestProgram(const std::string& program);

// Linux: runs the Windows build of this suite (the windows-x64 preset's
// tests/wine_suite_test.exe) under Wine in this session, its output appended
// to `log`; its exit code, or nothing when it is missing or did not end.
std::optional<int> runWindowsDriver(const std::string& log);

// The same for any program file.
CaseResult runProgramFile(const std::string& file, const std::string& program,
                          std::optional<WindowOptions> window);

// The same for a command run as it is (on Linux, not through Wine's loader):
// a script that starts Windows programs itself, with the box watcher beside
// it. `name` names the case's folder.
CaseResult runCommand(const std::vector<std::string>& command, const std::string& name);

}  // namespace wine

namespace wine {

// Building blocks for suites that arrange the programs themselves.

// The path of a test-only Windows program of tests/wine in the build the
// suite runs (x64 under Wine on Linux; a Windows driver's own build).
std::string testProgramPath(const std::string& name);
// The path of one of the programs (or quillpad) in that build.
std::string suiteProgramPath(const std::string& program);
// A Windows program's command line as the suite starts it: through Wine's
// loader on Linux, the program itself on Windows.
std::vector<std::string> windowsProgramCommand(const std::vector<std::string>& command);
// Starts a Windows program under Wine in `directory`, appending what Wine
// prints to directory/wine.log.
ProcessId startUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory);
// Waits for a process started so; its exit code, or nothing when it did not
// end within `milliseconds` and was killed.
std::optional<int> waitForExit(ProcessId process, int milliseconds);
// Asks condition again and again until it holds; false when `limit` ran out.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// Waits until the file holds the line; false when `milliseconds` ran out.
bool waitForLine(const std::string& file, const std::string& line, int milliseconds);
std::string fileBytes(const std::string& path);
std::string bytesOfHex(const std::string& hex);
// The boxes in a box watcher's record file.
std::vector<Box> boxesRecorded(const std::string& recordText);

}  // namespace wine
