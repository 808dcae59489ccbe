// The Windows x64 programs under Wine, compared with what a Windows user must
// see: every message box (caption and text as exact bytes, icon, buttons), in
// order, the exit code, and what reaches the debug window.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/transcripts.h"
#include "tests/wine/program_boxes.h"
#include "tests/windows/windows_builds.h"
#include "tests/wine/wine_session.h"

namespace {

using namespace wine_boxes;

class UnderWine : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(UnderWine, ShowsItsBoxesInOrderAndExitsWithZero) {
  expectBoxes(wine::runProgram(GetParam().program), GetParam().boxes);
}

INSTANTIATE_TEST_SUITE_P(Programs, UnderWine, ::testing::ValuesIn(programCases),
                         [](const auto& info) { return info.param.program; });

// The program frame's test programs. A raise from deep down a chain of calls
// with large filled areas shows the frame's one box, which runs on the stack
// the raise left (a misaligned or abandoned stack fails inside the system's
// box code), and exits with 0. A processor fault is not the frame's business:
// no box at all, and the process ends as an unhandled access violation does,
// with the exception code 0xC0000005, of which a Linux exit status keeps the
// low byte.
TEST(ProgramFrame, ARaiseFromDeepDownShowsTheFramesBoxOnASoundStackAndExitsWithZero) {
  expectBoxes(wine::runTestProgram("raise_program"), {unhandledFailure});
}

TEST(ProgramFrame, AProcessorFaultShowsNoBoxAndEndsAsAnUnhandledAccessViolation) {
  auto run = wine::runTestProgram("fault_program");
  EXPECT_EQ(run.problem, "");
  ASSERT_TRUE(run.finished) << "the program did not end in time";
#ifdef _WIN32
  EXPECT_EQ(static_cast<unsigned>(run.exitCode), 0xC0000005u);
#else
  EXPECT_EQ(run.exitCode, 0xC0000005 & 0xFF);
#endif
  EXPECT_TRUE(run.boxes.empty()) << "a box: " << run.boxes[0].caption << " / " << run.boxes[0].text;
}

#ifndef _WIN32
// The suite's driver built for Windows runs the same cases with no Linux side:
// Windows processes, its own waits, the programs started by the system. Run
// here under Wine, where it must pass as on Windows.
TEST(WindowsDriver, PassesTheWholeSuiteRunningTheX64ProgramsItself) {
  const std::string log = windows_builds::root() + "/wine-suite/windows-driver.log";
  std::filesystem::remove(log);
  auto exit = wine::runWindowsDriver(log);
  std::ifstream in(log);
  std::string line, failures;
  while (std::getline(in, line))
    if (line.find("FAILED") != std::string::npos || line.find("Failure") != std::string::npos)
      failures += line + "\n";
  ASSERT_TRUE(exit.has_value()) << "the driver is missing or did not end; see " << log;
  EXPECT_EQ(*exit, 0) << failures << "(whole output in " << log << ")";
}
#endif

// quillpad.exe beside a riched20.dll that loads but holds no rich-edit control
// (tests/wine/no_rich_edit.cpp, a folder of its own): the window's WM_CREATE
// fails, and Windows destroys the half-made window inside CreateWindowExA,
// WM_DESTROY included (Wine sends no WM_DESTROY there, so under Wine this
// passes either way). The error box must stay up until it is answered, not
// close unseen on a quit message the half-made window posted.
TEST(Quillpad, AWindowThatCannotBeMadeShowsItsErrorUntilAnswered) {
#ifdef _WIN32
  // Wine takes its library settings from the Unix side: there the Linux
  // build of the suite runs this case.
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr)
    GTEST_SKIP() << "under Wine the Linux side of the suite runs this case";
#endif
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(windows_builds::root()) / "wine-suite" / "quillpad-no-rich-edit";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(wine::suiteProgramPath("quillpad"), folder / "quillpad.exe");
  fs::copy_file(fs::path(wine::testProgramPath("box_watcher")).parent_path() / "no-rich-edit" /
                    "riched20.dll",
                folder / "riched20.dll");
#ifndef _WIN32
  // Windows looks in the program's own folder first; Wine takes a library
  // from there instead of its own only when told to.
  const char* before = std::getenv("WINEDLLOVERRIDES");
  const std::string overrides = before != nullptr ? before : "";
  setenv("WINEDLLOVERRIDES", (overrides + ";riched20=n").c_str(), 1);
#endif
  auto run = wine::runProgramFile((folder / "quillpad.exe").string(), "quillpad-no-rich-edit",
                                  std::nullopt);
#ifndef _WIN32
  setenv("WINEDLLOVERRIDES", overrides.c_str(), 1);
#endif
  EXPECT_EQ(run.problem, "");
  ASSERT_TRUE(run.finished) << "quillpad.exe did not end in time";
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.boxes.size(), 1u) << "the error box was not seen";
  EXPECT_EQ(run.boxes[0].caption, "Quillpad");
  EXPECT_EQ(run.boxes[0].text, "The debug window could not be created (riched20.dll is needed).");
  EXPECT_EQ(run.boxes[0].icon, "error");
  EXPECT_EQ(run.boxes[0].buttons, "OK");
}

// The MMX demos against the test debug window.
struct WindowCase {
  const char* name;
  std::string program;
  wine::WindowOptions window;
  std::vector<Box> boxes;
  bool cleared;                    // the window received the clear
  std::vector<std::string> lines;  // the texts it received, each followed by CR LF
  std::string cutShort = "";       // a last text whose CR LF never reached it
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.program << " " << c.name;
}

std::vector<std::string> firstOf(const std::vector<std::string>& lines, std::size_t count) {
  return std::vector<std::string>(lines.begin(), lines.begin() + count);
}

const auto logicLines = transcripts::joined(transcripts::logicStart, transcripts::logicBlocks);
const auto arithLines = transcripts::joined(transcripts::arithStart, transcripts::arithResults);

std::vector<WindowCase> windowCases() {
  std::vector<WindowCase> cases;
  for (const auto& [program, lines] : {std::pair{std::string("mmx_logic"), logicLines},
                                       std::pair{std::string("mmx_arith"), arithLines}}) {
    cases.push_back({"present", program, {}, {}, true, lines});
    cases.push_back({"without_child", program, {.child = false}, {}, false, {}});
    // Closed by the fifth insertion, the third line's text: its CR LF and
    // every later line are lost.
    cases.push_back(
        {"closing_mid_run", program, {.closeAfter = 5}, {}, true, firstOf(lines, 2), lines[2]});
    // Appearing while the warning is shown: every line after the clear reaches it.
    cases.push_back(
        {"appearing_mid_run", program, {.delayMilliseconds = 500}, {inactiveWindow}, false, lines});
  }
  return cases;
}

class WithDebugWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WithDebugWindow, ReceivesExactlyTheLinesSentWhileItIsThere) {
  const WindowCase& c = GetParam();
  auto run = wine::runProgram(c.program, c.window);
  expectBoxes(run, c.boxes);
  ASSERT_TRUE(run.window.has_value());
  ASSERT_TRUE(run.window->ended) << "the test debug window did not write its final text";

  std::vector<std::string> expected;
  if (c.cleared) expected.push_back("WM_SETTEXT ");
  for (const auto& line : c.lines) {
    expected.push_back("EM_REPLACESEL 0 " + line);
    expected.push_back("EM_REPLACESEL 0 \r\n");
  }
  if (!c.cutShort.empty()) expected.push_back("EM_REPLACESEL 0 " + c.cutShort);
  EXPECT_EQ(run.window->messages, expected);
  EXPECT_EQ(run.window->finalText, transcripts::windowText(c.lines) + c.cutShort);
}

INSTANTIATE_TEST_SUITE_P(Demos, WithDebugWindow, ::testing::ValuesIn(windowCases()),
                         [](const auto& info) {
                           return info.param.program + "_" + info.param.name;
                         });

}  // namespace
