#include "tests/wine/wine_session.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/wine/child_process.h"
#include "tests/windows/windows_builds.h"

// The build whose programs the suite runs: the x64 build under Wine; a Windows
// build of the suite runs the programs of its own build.
#ifndef SUITE_PRESET
#define SUITE_PRESET "windows-x64"
#endif

namespace wine {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifndef _WIN32
const char* const loader = "/usr/lib/wine/wine64";
const char* const server = "/usr/lib/wine/wineserver64";
// Where Windows looks for the debugger to start for an unhandled fault.
const char* const aeDebugKey = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";

ProcessId xvfb = -1;
#endif

// Where each case keeps its files; the Windows build of the suite keeps its
// own, so that a run of it from the Linux suite leaves the Linux suite's
// cases as they were.
#ifdef _WIN32
const char* const caseFolder = "native-suite";
#else
const char* const caseFolder = "wine-suite";
#endif

// A Windows program's command line: through Wine's loader on Linux, the
// program itself on Windows.
std::vector<std::string> windowsCommand(std::vector<std::string> command) {
#ifndef _WIN32
  command.insert(command.begin(), loader);
#endif
  return command;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileHoldsLine(const fs::path& path, const std::string& line) {
  std::string text = readFile(path);
  return text.find(line + "\n") != std::string::npos;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string field(const std::string& line, const std::string& name) {
  std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

std::vector<Box> parseBoxes(const std::string& text) {
  std::vector<Box> boxes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("box ", 0) == 0)
      boxes.push_back(Box{fromHex(field(line, "caption")), fromHex(field(line, "text")),
                          field(line, "icon"), field(line, "buttons")});
  return boxes;
}

WindowRecord parseWindow(const std::string& text) {
  WindowRecord record;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "WM_SETTEXT") {
      std::string hex;
      words >> hex;
      record.messages.push_back("WM_SETTEXT " + fromHex(hex));
    } else if (what == "EM_REPLACESEL") {
      std::string wParam, hex;
      words >> wParam >> hex;
      record.messages.push_back("EM_REPLACESEL " + wParam + " " + fromHex(hex));
    } else if (what == "text") {
      std::string hex;
      words >> hex;
      record.finalText = fromHex(hex);
      record.ended = true;
    }
  }
  return record;
}

std::string testProgram(const std::string& name) {
  return windows_builds::root() + "/" SUITE_PRESET "/wine-tests/" + name + ".exe";
}

}  // namespace

bool startSession(std::string& error) {
#ifdef _WIN32
  // On Windows the programs run as they are. A processor fault ends its
  // process at once, without the system's fault report window (the mode is
  // inherited by every process the suite starts).
  (void)error;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return true;
#else
  if (access(loader, X_OK) != 0 || access("/usr/bin/Xvfb", X_OK) != 0) {
    error = "Wine (wine64) or Xvfb is not installed";
    return false;
  }
  int display = 90;
  while (display < 140 && fs::exists("/tmp/.X" + std::to_string(display) + "-lock")) ++display;
  const std::string name = ":" + std::to_string(display);
  const std::string work = windows_builds::root() + "/wine-suite";
  fs::create_directories(work);
  xvfb = spawn({"/usr/bin/Xvfb", name, "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, work,
               work + "/xvfb.log");
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
  if (!waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(10))) {
    error = "Xvfb did not start on display " + name;
    return false;
  }
  setenv("DISPLAY", name.c_str(), 1);
  setenv("WINEPREFIX", (windows_builds::root() + "/wine-prefix").c_str(), 1);
  setenv("WINELOADER", loader, 1);
  setenv("WINEDEBUG", "-all", 1);
  // No downloads of add-ons, whose installers would show dialogs.
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);

  // A server left from an earlier run would keep a driver without this display.
  waitFor(spawn({server, "-k"}, work, work + "/wine.log"), std::chrono::seconds(10));
  auto boot = waitFor(spawn({loader, "wineboot", "-i"}, work, work + "/wine.log"),
                      std::chrono::seconds(180));
  if (!boot || *boot != 0) {
    error = "wineboot did not initialise the prefix (see " + work + "/wine.log)";
    return false;
  }
  // An unhandled processor fault ends the process at once, with the fault's
  // code, as on a Windows without a debugger. Wine's own debugger, which it
  // starts for a fault by default, ends the process from outside, and then
  // the exit status seen here depends on timing (0 under load): with no
  // debugger named, Wine starts none and the process ends itself.
  auto quiet = waitFor(
      spawn({loader, "reg", "add", aeDebugKey, "/v", "Debugger", "/t", "REG_SZ", "/d", "", "/f"},
            work, work + "/wine.log"),
      std::chrono::seconds(60));
  if (!quiet || *quiet != 0) {
    error = "the prefix's debugger could not be turned off (see " + work + "/wine.log)";
    return false;
  }
  return true;
#endif
}

void endSession() {
#ifndef _WIN32
  const std::string work = windows_builds::root() + "/wine-suite";
  waitFor(spawn({server, "-k"}, work, work + "/wine.log"), std::chrono::seconds(10));
  if (xvfb > 0) {
    requestEnd(xvfb);
    waitFor(xvfb, std::chrono::seconds(5));
    xvfb = -1;
  }
#endif
}

#ifndef _WIN32
std::optional<int> runWindowsDriver(const std::string& log) {
  const std::string driver = windows_builds::root() + "/windows-x64/tests/wine_suite_test.exe";
  if (access(driver.c_str(), R_OK) != 0) return std::nullopt;
  return waitFor(spawn({loader, driver}, windows_builds::root(), log), std::chrono::minutes(10));
}
#endif

CaseResult runCase(const std::vector<std::string>& command, const std::string& program,
                   std::optional<WindowOptions> window);

CaseResult runProgram(const std::string& program, std::optional<WindowOptions> window) {
  return runProgramFile(windows_builds::programPath(SUITE_PRESET, program), program, window);
}

CaseResult runTestProgram(const std::string& program) {
  return runProgramFile(windows_builds::testProgramPath(SUITE_PRESET, program), program,
                        std::nullopt);
}

CaseResult runProgramFile(const std::string& file, const std::string& program,
                          std::optional<WindowOptions> window) {
  return runCase(windowsCommand({file}), program, window);
}

CaseResult runCommand(const std::vector<std::string>& command, const std::string& name) {
  return runCase(command, name, std::nullopt);
}

CaseResult runCase(const std::vector<std::string>& command, const std::string& program,
                   std::optional<WindowOptions> window) {
  CaseResult result;
  static int caseNumber = 0;
  const fs::path work = fs::path(windows_builds::root()) / caseFolder /
                        (std::to_string(++caseNumber) + "-" + program);
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string log = (work / "wine.log").string();

  std::vector<std::string> watch = {testProgram("box_watcher"), "boxes.txt", "stop"};
  const bool appearsLater = window && window->delayMilliseconds > 0;
  if (appearsLater) watch.push_back("go");  // boxes wait until the window is there
  ProcessId watcher = spawn(windowsCommand(watch), work.string(), log);
  if (!waitUntil([&] { return fileHoldsLine(work / "boxes.txt", "watching"); },
                 std::chrono::seconds(60))) {
    result.problem = "the box watcher did not start";
  }

  auto startWindow = [&] {
    std::vector<std::string> command = {testProgram("test_debug_window"), "window.txt", "stop"};
    if (!window->child) command.push_back("--no-child");
    if (window->closeAfter >= 0) {
      command.push_back("--close-after");
      command.push_back(std::to_string(window->closeAfter));
    }
    if (window->delayMilliseconds > 0) {
      command.push_back("--delay");
      command.push_back(std::to_string(window->delayMilliseconds));
    }
    ProcessId pid = spawn(windowsCommand(command), work.string(), log);
    if (!waitUntil([&] { return fileHoldsLine(work / "window.txt", "ready"); },
                   std::chrono::seconds(60)))
      result.problem = "the test debug window did not start";
    return pid;
  };

  ProcessId debugWindow = -1;
  if (window && !appearsLater) debugWindow = startWindow();
  // The program's own output apart from Wine's and the helpers'.
  const std::string output = (work / "output.log").string();
  ProcessId running = spawn(command, work.string(), output);
  if (appearsLater) {
    // The program's first box (the missing window) stays open until the window is there.
    if (!waitUntil([&] { return readFile(work / "boxes.txt").find("box ") != std::string::npos; },
                   std::chrono::seconds(60)))
      result.problem = "the program showed no box before the window appeared";
    debugWindow = startWindow();
    std::ofstream(work / "go") << "go\n";
  }
  auto exit = waitFor(running, std::chrono::seconds(90));
  result.finished = exit.has_value();
  result.exitCode = exit.value_or(-1);

  std::ofstream(work / "stop") << "stop\n";
  waitFor(watcher, std::chrono::seconds(30));
  if (debugWindow > 0) waitFor(debugWindow, std::chrono::seconds(30));

  result.boxes = parseBoxes(readFile(work / "boxes.txt"));
  result.output = readFile(output);
  if (window) result.window = parseWindow(readFile(work / "window.txt"));
  return result;
}

}  // namespace wine

namespace wine {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string testProgramPath(const std::string& name) {
  return testProgram(name);
}

std::string suiteProgramPath(const std::string& program) {
  return windows_builds::programPath(SUITE_PRESET, program);
}

std::vector<std::string> windowsProgramCommand(const std::vector<std::string>& command) {
  return windowsCommand(command);
}

ProcessId startUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory) {
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return spawn(windowsCommand(command), directory, directory + "/wine.log");
}

std::optional<int> waitForExit(ProcessId process, int milliseconds) {
  return waitFor(process, std::chrono::milliseconds(milliseconds));
}

bool waitForLine(const std::string& file, const std::string& line, int milliseconds) {
  return waitUntil([&] { return fileHoldsLine(file, line); },
                   std::chrono::milliseconds(milliseconds));
}

std::string fileBytes(const std::string& path) {
  return readFile(path);
}

std::string bytesOfHex(const std::string& hex) {
  return fromHex(hex);
}

std::vector<Box> boxesRecorded(const std::string& recordText) {
  return parseBoxes(recordText);
}

}  // namespace wine
