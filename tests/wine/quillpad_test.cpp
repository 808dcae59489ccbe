// The debug window quillpad.exe under Wine, with Wine's own rich-edit
// control: what the MMX demos leave in it, read back through the window
// services by a test program on the same desktop (quillpad_probe), and what
// its commands and keys do. The session (display, prefix) is the suite's.
// Built for Windows too (tests/quillpad_test.exe of a Windows build), which
// runs its own build's quillpad.exe: so the x86 window runs in the x86 guest.
//
// A rich-edit control stores a line end as one CR and gives it back as CR LF
// (WM_GETTEXT, Copy, Save As): so the text read back equals, byte for byte,
// what the demos sent, whose every line end is CR LF, while positions in the
// control (the caret) count each line end as one character.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/transcripts.h"
#include "tests/wine/wine_session.h"
#include "tests/windows/windows_builds.h"
#include "tools/quillpad_windows/commands.h"

namespace {

namespace fs = std::filesystem;

constexpr int startLimit = 60000;  // milliseconds
constexpr int endLimit = 30000;

// Bytes as the probe takes and gives them: two uppercase digits each, printed
// as the suite's Windows programs print them (this file is built for Windows
// too, where the Linux number printers are not).
std::string hexOf(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", c);
    hex += digits;
  }
  return hex;
}

// The path as a Windows program names it: under Wine on Linux, on drive Z:;
// a Windows driver asks the system (under Wine, a path from / is on Z: too).
std::string windowsPath(const fs::path& path) {
#ifdef _WIN32
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.string().c_str(), MAX_PATH, full, nullptr);
  if (length > 0 && length < MAX_PATH) return full;
  return path.string();
#else
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
#endif
}

// What the control holds counts a line end as one character.
std::size_t storedLength(const std::string& text) {
  std::size_t length = text.size();
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    --length;
  return length;
}

// Compares long texts without printing them whole.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; the first "
         << "difference at byte " << at << ": \"" << actual.substr(at, 40) << "\" for \""
         << expected.substr(at, 40) << "\"";
}

std::string command(int id) {
  return std::to_string(id);
}

// One quillpad.exe, started for a test in a folder of its own and closed at
// its end.
class DebugWindow {
 public:
  explicit DebugWindow(const std::string& name)
      : work_(fs::path(windows_builds::root()) / "wine-suite" / ("quillpad-" + name)) {
    fs::remove_all(work_);
    fs::create_directories(work_);
  }

  ~DebugWindow() {
    if (process_ < 0) return;
    probe({"command", command(QUILLPAD_EXIT)});
    waitForEnd();
  }

  // Starts quillpad.exe; true once its window is there.
  bool start() {
    process_ = startQuillpad();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startLimit);
    while (line("windows") != "1 foreground 1 minimized 0") {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }

  // Its exit code once it has ended (it is killed when it does not end in time).
  std::optional<int> waitForEnd() {
    auto exit = wine::waitForExit(process_, endLimit);
    process_ = -1;
    return exit;
  }

  wine::ProcessId startQuillpad() {
    return wine::startUnderWine(wine::suiteProgramPath("quillpad"), {}, work_.string());
  }

  // Runs the probe's actions; the lines it recorded.
  std::vector<std::string> probe(const std::vector<std::string>& actions) {
    const fs::path record = work_ / "probe.txt";
    fs::remove(record);
    wine::ProcessId running = wine::startUnderWine(
        wine::testProgramPath("quillpad_probe"),
        [&] {
          std::vector<std::string> arguments = {record.string()};
          arguments.insert(arguments.end(), actions.begin(), actions.end());
          return arguments;
        }(),
        work_.string());
    auto exit = wine::waitForExit(running, endLimit);
    EXPECT_EQ(exit, std::optional<int>(0)) << "the probe did not finish its actions";
    std::vector<std::string> lines;
    std::istringstream text(wine::fileBytes(record.string()));
    for (std::string one; std::getline(text, one);) lines.push_back(one);
    return lines;
  }

  // What one action records, without its name.
  std::string line(const std::string& action, const std::vector<std::string>& operands = {}) {
    std::vector<std::string> actions = {action};
    actions.insert(actions.end(), operands.begin(), operands.end());
    auto lines = probe(actions);
    if (lines.empty()) return "(nothing recorded)";
    const std::string& recorded = lines.back();
    return recorded.rfind(action + " ", 0) == 0 ? recorded.substr(action.size() + 1) : recorded;
  }

  std::string text() { return wine::bytesOfHex(line("text")); }
  std::string selection() { return line("selection"); }

  void insert(const std::string& bytes, int times = 1) {
    probe({"insert", hexOf(bytes), std::to_string(times)});
  }

  const fs::path& work() const { return work_; }

 private:
  fs::path work_;
  wine::ProcessId process_ = -1;
};

// What read() gives once it is what is expected, or what it gave last when
// the time is up. Typed keys reach the window through the system's input
// queue, after any message a probe sends it, so on a busy machine their
// effect can show later than the probe's own wait for them.
std::string afterTyping(const std::function<std::string()>& read, const std::string& expected) {
  std::string got;
  wine::waitUntil(
      [&] {
        got = read();
        return got == expected;
      },
      std::chrono::milliseconds(endLimit));
  return got;
}

std::string caretAt(std::size_t position) {
  return std::to_string(position) + " " + std::to_string(position);
}

struct DemoCase {
  std::string program;
  std::vector<std::string> lines;  // the texts it sends, each followed by CR LF
};

void PrintTo(const DemoCase& c, std::ostream* os) {
  *os << c.program;
}

const DemoCase demoCases[] = {
    {"mmx_logic", transcripts::joined(transcripts::logicStart, transcripts::logicBlocks)},
    {"mmx_arith", transcripts::joined(transcripts::arithStart, transcripts::arithResults)},
};

class QuillpadWithDemo : public ::testing::TestWithParam<DemoCase> {};

TEST_P(QuillpadWithDemo, HoldsExactlyTheDemosLinesWithTheNewestInView) {
  const DemoCase& c = GetParam();
  DebugWindow window(c.program + "-started-first");
  ASSERT_TRUE(window.start()) << "quillpad.exe did not open its window";
  // Text from before, which the demo's clear removes; a window too small for
  // all the demo's lines.
  window.insert("text from an earlier run\r\n");
  window.probe({"resize", "480", "240"});

  const auto run = wine::runProgram(c.program);
  EXPECT_EQ(run.problem, "");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.boxes.empty()) << "the demo found no window: " << run.boxes[0].text;

  const std::string expected = transcripts::windowText(c.lines);
  EXPECT_EQ(window.text(), expected) << "WM_GETTEXT gives each stored CR back as CR LF";
  EXPECT_EQ(window.selection(), caretAt(storedLength(expected)))
      << "the caret stands behind the last line; each line end counts as one character";
  const std::string view = window.line("view");
  EXPECT_NE(view.substr(0, 2), "0 ") << "the window did not scroll: " << view;
  EXPECT_EQ(view.substr(view.size() - 1), "1") << "the last line is out of view: " << view;

  // Fixed pitch: every character of the second line ("num1 ... = 1011_...")
  // is as wide as the next.
  const std::string secondLine = std::to_string(storedLength(c.lines[0] + "\r\n"));
  std::istringstream advances(window.line("advances", {secondLine, "24"}));
  std::vector<int> widths{std::istream_iterator<int>(advances), std::istream_iterator<int>()};
  ASSERT_EQ(widths.size(), 24u);
  EXPECT_GT(widths[0], 0);
  EXPECT_TRUE(std::all_of(widths.begin(), widths.end(), [&](int w) { return w == widths[0]; }))
      << "character widths differ: " << window.line("advances", {secondLine, "24"});
}

TEST_P(QuillpadWithDemo, StartedAfterTheDemosWarningReceivesEveryLaterLine) {
  const DemoCase& c = GetParam();
  DebugWindow window(c.program + "-started-later");
  const std::string work = window.work().string();
  const std::string boxes = (window.work() / "boxes.txt").string();
  // The watcher holds the demo's first box open until "go" exists.
  wine::ProcessId watcher =
      wine::startUnderWine(wine::testProgramPath("box_watcher"), {"boxes.txt", "stop", "go"}, work);
  ASSERT_TRUE(wine::waitForLine(boxes, "watching", startLimit));
  wine::ProcessId demo = wine::startUnderWine(wine::suiteProgramPath(c.program), {}, work);
  EXPECT_TRUE(wine::waitForLine(boxes,
                                "box caption=" + hexOf("Warning") + " text=" +
                                    hexOf("Debug Window is Inactive") + " icon=none buttons=OK",
                                startLimit))
      << "the demo showed no warning while there was no window";
  EXPECT_TRUE(window.start()) << "quillpad.exe did not open its window";
  std::ofstream(window.work() / "go") << "go\n";

  EXPECT_EQ(wine::waitForExit(demo, endLimit), std::optional<int>(0));
  std::ofstream(window.work() / "stop") << "stop\n";
  wine::waitForExit(watcher, endLimit);

  const auto shown = wine::boxesRecorded(wine::fileBytes(boxes));
  ASSERT_EQ(shown.size(), 1u) << "the warning comes once, at the clear";
  EXPECT_EQ(shown[0].caption, "Warning");
  EXPECT_EQ(shown[0].text, "Debug Window is Inactive");
  // The clear passed while there was no window; every line reached it.
  EXPECT_EQ(window.text(), transcripts::windowText(c.lines));
}

INSTANTIATE_TEST_SUITE_P(Demos, QuillpadWithDemo, ::testing::ValuesIn(demoCases),
                         [](const auto& info) { return info.param.program; });

// The commands, each by its menu and by its keyboard accelerator.
struct CommandCase {
  const char* name;
  std::vector<std::string> actions;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

class QuillpadClear : public ::testing::TestWithParam<CommandCase> {};

TEST_P(QuillpadClear, EmptiesTheTextAndTheNextLineStartsIt) {
  DebugWindow window(std::string("clear-") + GetParam().name);
  ASSERT_TRUE(window.start());
  window.insert("ANTES:\r\nnum1 = 1122_3344_5566_7788\r\n");
  window.probe(GetParam().actions);
  EXPECT_EQ(afterTyping([&] { return window.text(); }, ""), "");
  EXPECT_EQ(window.selection(), caretAt(0));
  window.insert("ANTES:\r\n");
  EXPECT_EQ(window.text(), "ANTES:\r\n");
}

INSTANTIATE_TEST_SUITE_P(By, QuillpadClear,
                         ::testing::Values(CommandCase{"menu",
                                                       {"command", command(QUILLPAD_CLEAR)}},
                                           CommandCase{"keyboard", {"keys", "ctrl+L"}}),
                         [](const auto& info) { return std::string(info.param.name); });

class QuillpadCopy : public ::testing::TestWithParam<CommandCase> {};

TEST_P(QuillpadCopy, SelectAllAndCopyPutTheWholeTextOnTheClipboard) {
  DebugWindow window(std::string("copy-") + GetParam().name);
  ASSERT_TRUE(window.start());
  const std::string text = "ANTES:\r\nnum1 = 1122_3344_5566_7788\r\n\r\n";
  window.insert(text);
  window.probe(GetParam().actions);
  EXPECT_EQ(afterTyping([&] { return wine::bytesOfHex(window.line("clipboard")); }, text), text);
}

INSTANTIATE_TEST_SUITE_P(By, QuillpadCopy,
                         ::testing::Values(CommandCase{"menu",
                                                       {"command", command(QUILLPAD_SELECT_ALL),
                                                        "command", command(QUILLPAD_COPY)}},
                                           CommandCase{"keyboard",
                                                       {"keys", "ctrl+A", "keys", "ctrl+C"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Quillpad, AlwaysOnTopTogglesByMenuAndKeyboard) {
  DebugWindow window("always-on-top");
  ASSERT_TRUE(window.start());
  EXPECT_EQ(window.line("topmost"), "0");
  window.probe({"command", command(QUILLPAD_ALWAYS_ON_TOP)});
  EXPECT_EQ(window.line("topmost"), "1");
  window.probe({"keys", "ctrl+T"});
  EXPECT_EQ(afterTyping([&] { return window.line("topmost"); }, "0"), "0");
}

// Save As, its file name typed into the dialog: the file holds the text as
// WM_GETTEXT gives it, every line end CR LF, Windows-1252 bytes as sent.
struct SaveCase {
  const char* name;
  std::string inserted;
  int times;
  std::string saved;
};

void PrintTo(const SaveCase& c, std::ostream* os) {
  *os << c.name;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

const std::string block = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";

const SaveCase saveCases[] = {
    {"demo_lines", transcripts::logicWindowText, 1, transcripts::logicWindowText},
    {"windows_1252_and_lone_line_ends", "Creaci\xF3n\nDESPU\xCBS\rfunci\xF3n", 1,
     "Creaci\xF3n\r\nDESPU\xCBS\r\nfunci\xF3n"},
    // Longer than the 32,767 characters a rich-edit control holds by default
    // (Wine's takes EM_REPLACESEL past that anyway: this shows that all of a
    // long text is saved, not the window's raised limit).
    {"longer_than_the_default_limit", block, 1200, repeated(block, 1200)},
    {"empty", "", 0, ""},
};

class QuillpadSaveAs : public ::testing::TestWithParam<SaveCase> {};

TEST_P(QuillpadSaveAs, WritesExactlyTheText) {
  const SaveCase& c = GetParam();
  DebugWindow window(std::string("save-") + c.name);
  ASSERT_TRUE(window.start());
  if (c.times > 0) window.insert(c.inserted, c.times);
  const fs::path file = window.work() / "saved.txt";
  EXPECT_EQ(window.line("save-as", {windowsPath(file)}), "1") << "the dialog did not close";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(sameBytes(wine::fileBytes(file.string()), c.saved));
}

INSTANTIATE_TEST_SUITE_P(Texts, QuillpadSaveAs, ::testing::ValuesIn(saveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Quillpad, TheUserCannotChangeTheText) {
  DebugWindow window("read-only");
  ASSERT_TRUE(window.start());
  const std::string text = "ANTES:\r\nnum1 = 1122_3344_5566_7788\r\n";
  window.insert(text);
  // All selected and on the clipboard: what each key would delete or paste.
  window.probe({"keys", "ctrl+A", "keys", "ctrl+C"});
  for (const char* key : {"x", "return", "back", "delete", "ctrl+X", "ctrl+V", "ctrl+Z"}) {
    SCOPED_TRACE(key);
    window.probe({"keys", key});
    EXPECT_EQ(window.text(), text);
  }
  // The keyboard did reach the window.
  window.probe({"keys", "ctrl+L"});
  EXPECT_EQ(afterTyping([&] { return window.text(); }, ""), "");
}

TEST(Quillpad, TheTextFillsTheWindowWhateverItsSize) {
  DebugWindow window("resized");
  ASSERT_TRUE(window.start());
  for (const auto& [width, height] : {std::pair{"500", "300"}, std::pair{"700", "420"}}) {
    SCOPED_TRACE(std::string(width) + "x" + height);
    window.probe({"resize", width, height});
    std::istringstream layout(window.line("layout"));
    int frameWidth = 0, frameHeight = 0, controlWidth = 0, controlHeight = 0;
    layout >> frameWidth >> frameHeight >> controlWidth >> controlHeight;
    EXPECT_GT(frameHeight, 0);
    EXPECT_LT(frameWidth, std::stoi(width));
    EXPECT_GT(frameWidth, std::stoi(width) - 40);
    EXPECT_EQ(controlWidth, frameWidth);
    EXPECT_EQ(controlHeight, frameHeight);
  }
}

TEST(Quillpad, ASecondStartBringsTheFirstWindowBackAndEnds) {
  DebugWindow window("second-start");
  ASSERT_TRUE(window.start());
  window.insert("ANTES:\r\n");
  window.probe({"minimize"});
  const std::string before = window.line("windows");
  EXPECT_EQ(before.substr(before.find("minimized")), "minimized 1") << before;

  EXPECT_EQ(wine::waitForExit(window.startQuillpad(), endLimit), std::optional<int>(0));
  EXPECT_EQ(window.line("windows"), "1 foreground 1 minimized 0");
  EXPECT_EQ(window.text(), "ANTES:\r\n");
}

TEST(Quillpad, ExitClosesTheWindowAndEndsWithZero) {
  DebugWindow window("exit");
  ASSERT_TRUE(window.start());
  window.probe({"command", command(QUILLPAD_EXIT)});
  EXPECT_EQ(window.waitForEnd(), std::optional<int>(0));
  EXPECT_EQ(window.line("windows"), "0 foreground 0 minimized 0");
}

#ifndef _WIN32
// scripts/wine.sh, which runs a program of the x64 build on the user's own
// display, here on the suite's: the program's boxes and exit code come
// through, and before an MMX demo it starts quillpad.exe, which then holds
// the demo's lines.
TEST(WineScript, RunsAProgramOnTheDisplayAndEndsWithItsExitCode) {
  auto run = wine::runCommand({"/bin/bash", SOURCE_DIR "/scripts/wine.sh", "msg_proc"},
                              "wine_sh-msg_proc");
  EXPECT_EQ(run.problem, "");
  ASSERT_TRUE(run.finished) << "the script did not end in time";
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].caption, "Mi funci\xF3n estatica");
  EXPECT_EQ(run.boxes[0].text, "Hola programadores TOV");
}

TEST(WineScript, StartsTheDebugWindowBeforeAnMmxDemo) {
  DebugWindow window("wine-script");  // only looks: the script starts quillpad.exe
  auto run = wine::runCommand({"/bin/bash", SOURCE_DIR "/scripts/wine.sh", "mmx_arith"},
                              "wine_sh-mmx_arith");
  EXPECT_EQ(run.problem, "");
  ASSERT_TRUE(run.finished) << "the script did not end in time";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.boxes.empty()) << "the demo did not find the debug window: "
                                 << (run.boxes.empty() ? "" : run.boxes[0].text);
  EXPECT_TRUE(sameBytes(window.text(), transcripts::arithWindowText));
  // The script leaves the window open for the user; the test closes it.
  window.probe({"command", command(QUILLPAD_EXIT)});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(endLimit);
  while (window.line("windows").rfind("0 ", 0) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(window.line("windows").rfind("0 ", 0), 0u) << "quillpad.exe is still open";
}
#endif

}  // namespace
