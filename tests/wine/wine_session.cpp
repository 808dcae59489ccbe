#include "tests/wine/wine_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/windows/windows_builds.h"

namespace wine {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const loader = "/usr/lib/wine/wine64";
const char* const server = "/usr/lib/wine/wineserver64";

pid_t xvfb = -1;

pid_t spawn(const std::vector<std::string>& command, const std::string& directory,
            const std::string& log) {
  pid_t pid = fork();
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

// Waits for the process to end; kills it when the time runs out.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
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
  return windows_builds::root() + "/windows-x64/wine-tests/" + name + ".exe";
}

}  // namespace

bool startSession(std::string& error) {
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
  // An unhandled processor fault ends the process at once, as on a Windows
  // without a debugger, instead of waiting in Wine's crash dialog.
  auto quiet = waitFor(spawn({loader, "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v",
                              "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"},
                             work, work + "/wine.log"),
                       std::chrono::seconds(60));
  if (!quiet || *quiet != 0) {
    error = "the crash dialog could not be turned off (see " + work + "/wine.log)";
    return false;
  }
  return true;
}

void endSession() {
  const std::string work = windows_builds::root() + "/wine-suite";
  waitFor(spawn({server, "-k"}, work, work + "/wine.log"), std::chrono::seconds(10));
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitFor(xvfb, std::chrono::seconds(5));
    xvfb = -1;
  }
}

CaseResult runProgram(const std::string& program, std::optional<WindowOptions> window) {
  return runProgramFile(windows_builds::programPath("windows-x64", program), program, window);
}

CaseResult runTestProgram(const std::string& program) {
  return runProgramFile(windows_builds::testProgramPath("windows-x64", program), program,
                        std::nullopt);
}

CaseResult runProgramFile(const std::string& file, const std::string& program,
                          std::optional<WindowOptions> window) {
  CaseResult result;
  static int caseNumber = 0;
  const fs::path work = fs::path(windows_builds::root()) / "wine-suite" /
                        (std::to_string(++caseNumber) + "-" + program);
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string log = (work / "wine.log").string();

  std::vector<std::string> watch = {loader, testProgram("box_watcher"), "boxes.txt", "stop"};
  const bool appearsLater = window && window->delayMilliseconds > 0;
  if (appearsLater) watch.push_back("go");  // boxes wait until the window is there
  pid_t watcher = spawn(watch, work, log);
  if (!waitUntil([&] { return fileHoldsLine(work / "boxes.txt", "watching"); },
                 std::chrono::seconds(60))) {
    result.problem = "the box watcher did not start";
  }

  auto startWindow = [&] {
    std::vector<std::string> command = {loader, testProgram("test_debug_window"), "window.txt",
                                        "stop"};
    if (!window->child) command.push_back("--no-child");
    if (window->closeAfter >= 0) {
      command.push_back("--close-after");
      command.push_back(std::to_string(window->closeAfter));
    }
    if (window->delayMilliseconds > 0) {
      command.push_back("--delay");
      command.push_back(std::to_string(window->delayMilliseconds));
    }
    pid_t pid = spawn(command, work, log);
    if (!waitUntil([&] { return fileHoldsLine(work / "window.txt", "ready"); },
                   std::chrono::seconds(60)))
      result.problem = "the test debug window did not start";
    return pid;
  };

  pid_t debugWindow = -1;
  if (window && !appearsLater) debugWindow = startWindow();
  pid_t running = spawn({loader, file}, work, log);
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
  if (window) result.window = parseWindow(readFile(work / "window.txt"));
  return result;
}

}  // namespace wine
