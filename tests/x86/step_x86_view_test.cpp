// The 32-bit Windows build's step.exe, as it ran in the x86 guest:
// tests/x86/x86_test.sh runs scripts/step.sh --windows-x86 there for every
// program, and then this test on what each printed (STEP_X86_VIEWS names the
// folder of step-<program>.log files and the runs' exit codes, runs.txt). Each
// view must show the lines every build shows, from the one table the Linux
// and x64 views are checked against (tests/support/step_views.h), and what
// only the 32-bit build does: the program frame linked into the thread's
// chain at fs:0 at every start, the parameters in their stack slots, the
// call, the callee's frame, the stdcall return of the services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_list.h"
#include "tests/support/case_names.h"
#include "tests/support/shows_in_order.h"
#include "tests/support/step_views.h"

namespace {

using step_lines::showsInOrder;
using step_views::Build;
using step_views::forBuild;
using step_views::joined;
using step_views::Lines;

// A line's expected change of ESP: the line that holds `fragment` shows
// "ESP 0x... -> 0x..." with after - before = `change`.
struct StackChange {
  const char* fragment;
  long change;
};

struct X86StepCase {
  const char* name;
  Lines lines;
  std::vector<StackChange> stack;
};

void PrintTo(const X86StepCase& c, std::ostream* os) {
  *os << c.name;
}

const Build x86 = Build::WindowsX86;

// Every program links its frame first: read fs:0, the head of the thread's
// chain, and write the frame's address there, ahead of the system's record;
// the chain from fs:0 ends in 0xFFFFFFFF.
const Lines frameLinked = {
    {"mov edx,DWORD PTR fs:0x0", "fs:0, the first word of the thread information block at 0x",
     "heads the thread's handler chain: EDX = 0x"},
    {"mov fs:0x0,eax", "fs:0 0x", "-> 0x", "(in WinMain's frame)"},
    {"installProgramFrame(): the program frame, five words on WinMain's stack at 0x"},
    {"link", "0x"},
    {"handler", "(programFrameHandler("},
    {"context", "(programContext)"},
    {"savedFrameBase", "(in WinMain's frame)"},
    {"resume", "(reportUnhandledFailure())"},
    {"the handler chain's head (fs:0) 0x", "(in WinMain's frame): the frame heads the chain;",
     "is the body's frame base (EBP)"},
    {"the handler chain from fs:0: the record at 0x", "(handler programFrameHandler(",
     "-> the record at 0x", "-> 0xFFFFFFFF, the end"}};

Lines afterTheFrame(const Lines& lines) {
  return joined(frameLinked, lines);
}

// msg_proc: the three stores into the slots GCC reserved, the call, showBox's
// frame made with EBP and its parameters read above it, MessageBoxA's
// parameters on the stack and its stdcall return, the frame given back.
const Lines procedureCall = {
    {"the call of showBox, set up (ESP = 0x"},
    {"mov DWORD PTR [esp+0x8],0x0", "[ESP+8] at 0x", ": showBox's style = 0x0 (was 0x"},
    {"mov DWORD PTR [esp+0x4],OFFSET messageCaption", "[ESP+4] at 0x", ": showBox's caption = 0x",
     "(messageCaption) \"Mi función estatica\""},
    {"mov DWORD PTR [esp],OFFSET messageText", "[ESP] at 0x", ": showBox's text = 0x",
     "(messageText) \"Hola programadores TOV\""},
    {"GCC reserved these slots once, at WinMain's start, and stores into them"},
    {"call showBox", "the parameters, by cdecl"},
    {"text in [ESP] = 0x", "(messageText) \"Hola programadores TOV\""},
    {"caption in [ESP+4] = 0x", "(messageCaption)"},
    {"style in [ESP+8] = 0x0"},
    {"ESP 0x", "the return address 0x", "(WinMain@16 + ",
     "was pushed; the parameters now lie above it, from [ESP+4] up"},
    {"in showBox:"},
    {"push ebp", "[ESP] at 0x", "the caller's frame base saved"},
    {"mov ebp,esp", "EBP marks showBox's frame: its parameters lie at [EBP+8] and up"},
    {"mov eax,DWORD PTR [ebp+0x10]", "from [EBP+16], showBox's style"},
    {"mov eax,DWORD PTR [ebp+0xc]", "(messageCaption)", "from [EBP+12], showBox's caption"},
    {"mov eax,DWORD PTR [ebp+0x8]", "(messageText)", "from [EBP+8], showBox's text"},
    {"call DWORD PTR ds:[MessageBoxA]",
     "MessageBoxA's parameters: hWnd in [ESP] = 0x0, lpText in [ESP+4] \"Hola programadores "
     "TOV\", lpCaption in [ESP+8] \"Mi función estatica\", uType in [ESP+12] = 0x0"},
    {"MessageBoxA's address, read from its import slot at 0x", "where the loader put it"},
    {"the box was closed: MessageBoxA returned 1 in EAX"},
    {"stdcall, MessageBoxA took its 16 bytes of parameters off the stack as it returned"},
    {"sub esp,0x10", "the 16 bytes the stdcall return took off are reserved again"},
    {"leave", "showBox's frame is given back"},
    {"ret", "the return address was popped"},
    {"back in WinMain: ESP = 0x", "the caller owns their space (cdecl)"}};

// frame_demo: the raise reads fs:0, walks the chain to the frame and gives
// fs:0 back to the system's record before the stack goes back to the frame.
const Lines raiseThroughFs = {
    {"raiseFailure(code = 3), called by"},
    {"ESP = 0x", "(in raiseFailure's frame), EBP = 0x"},
    {"the chain: the record at 0x", "the program frame, where the raise ends"},
    {"the chain: the record at 0x", "handler 0x"},
    {"mov eax,fs:0x0", "heads the thread's handler chain: EAX = 0x", "(in WinMain's frame)"},
    {"fs:0x0,edx", "fs:0 0x", "(in WinMain's frame) -> 0x"},
    {"at reportUnhandledFailure: ESP = 0x"},
    {"the chain's head is 0x", "again: the frame was unlinked"}};

// A service's stdcall return on the stack, and a cdecl one's.
const Lines registryOnTheStack = {
    {"call DWORD PTR ds:[SHRegGetUSValueA]",
     "pszSubKey in [ESP] \"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\", pszValue in [ESP+4] "
     "\"ProductId\""},
    {"SHRegGetUSValueA returned 0 in EAX"},
    {"stdcall, SHRegGetUSValueA took its 32 bytes of parameters off the stack"},
    {"wsprintfA's parameters: lpOut in [ESP] = 0x", "lpFmt in [ESP+4] \"El valor de [%s] es:"},
    {"as before the call: wsprintfA is cdecl"},
    {"MessageBoxA's parameters: hWnd in [ESP] = 0x0", "lpCaption in [ESP+8] \"ProductId\""}};

const X86StepCase cases[] = {
    {"msg_proc",
     afterTheFrame(joined(procedureCall, {step_views::endsWithZero})),
     {{"was pushed; the parameters now lie above it", -4},
      {"the caller's frame base saved", -4},
      {"MessageBoxA took its 16 bytes", 16},
      {"reserved again", -16},
      {"the return address was popped", 4}}},
    {"msg_proc_shared", forBuild(step_views::procedureCall, x86), {}},
    {"frame_demo", forBuild(step_views::programFrame, x86), {}},
    {"frame_demo_through_fs", joined(frameLinked, raiseThroughFs), {}},
    {"mmx_logic",
     afterTheFrame(forBuild(joined(step_views::cpuidOfCoreI7, step_views::mmxLogic), x86)),
     {}},
    {"mmx_arith",
     afterTheFrame(forBuild(joined(step_views::cpuidOfCoreI7, step_views::mmxArith), x86)),
     {}},
    {"mmx_probe",
     afterTheFrame(forBuild(joined(step_views::cpuidOfCoreI7, {step_views::endsWithZero}), x86)),
     {}},
    {"block_copy", afterTheFrame(forBuild(step_views::blockCopy, x86)), {}},
    {"reg_edit", afterTheFrame(step_views::serviceSteps(step_views::regEditServices)), {}},
    {"reg_query", afterTheFrame(step_views::serviceSteps(step_views::regQueryServices)), {}},
    {"reg_get", afterTheFrame(step_views::serviceSteps(step_views::regGetServices)), {}},
    {"reg_get_on_the_stack", afterTheFrame(registryOnTheStack), {}},
};

std::string fileIn(const std::string& name) {
  const char* folder = std::getenv("STEP_X86_VIEWS");
  if (folder == nullptr) return {};
  std::ifstream in(std::string(folder) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program a case reads the view of: "reg_get" of "reg_get_on_the_stack".
std::string programOf(const std::string& name) {
  for (const program_list::Program& program : program_list::programs)
    if (name.rfind(program.name, 0) == 0) return program.name;
  return name;
}

// The change of ESP a line shows, "ESP 0x61fe30 (in WinMain's frame) ->
// 0x61fe2c ...": -4.
bool espChangeOf(const std::string& line, long& change) {
  static const std::regex shown("ESP 0x([0-9a-f]+)( \\([^)]*\\))? -> 0x([0-9a-f]+)");
  std::smatch match;
  if (!std::regex_search(line, match, shown)) return false;
  change = std::stol(match[3].str(), nullptr, 16) - std::stol(match[1].str(), nullptr, 16);
  return true;
}

class SteppingX86 : public ::testing::TestWithParam<X86StepCase> {};

TEST_P(SteppingX86, ShowsWhatEveryBuildAndThe32BitBuildDo) {
  const X86StepCase& c = GetParam();
  ASSERT_NE(std::getenv("STEP_X86_VIEWS"), nullptr)
      << "run by tests/x86/x86_test.sh, which sets STEP_X86_VIEWS to the folder of the views";
  const std::string program = programOf(c.name);
  const std::string view = fileIn("step-" + program + ".log");
  ASSERT_FALSE(view.empty()) << "no view of " << program << " in " << std::getenv("STEP_X86_VIEWS");
  EXPECT_NE(view.find("== " + program + ", " + step_views::header(x86)), std::string::npos) << view;
  EXPECT_TRUE(showsInOrder(view, c.lines));
  for (const auto& expected : c.stack) {
    bool found = false;
    std::istringstream lines(view);
    for (std::string line; std::getline(lines, line);) {
      long change = 0;
      if (line.find(expected.fragment) == std::string::npos || !espChangeOf(line, change)) continue;
      found = true;
      EXPECT_EQ(change, expected.change) << line;
      break;
    }
    EXPECT_TRUE(found) << "no line holding [" << expected.fragment << "] with ESP's change";
  }
  EXPECT_EQ(view.find("step: "), std::string::npos) << "the view missed something:\n" << view;
  EXPECT_NE(fileIn("runs.txt").find("step-" + program + " exit 0 "), std::string::npos)
      << fileIn("runs.txt");
}

INSTANTIATE_TEST_SUITE_P(Programs, SteppingX86, ::testing::ValuesIn(cases), caseName);

// mmx_logic's listing beside mmx_arith.exe: step.exe refuses it, saying
// why, steps nothing and ends with 1.
TEST(SteppingX86Listing, AnotherProgramsListingIsRefused) {
  ASSERT_NE(std::getenv("STEP_X86_VIEWS"), nullptr) << "run by tests/x86/x86_test.sh";
  const std::string said = fileIn("step-refused.log");
  EXPECT_NE(said.find("mmx_arith.lst is not the listing of"), std::string::npos) << said;
  EXPECT_NE(said.find("it was made for mmx_logic.exe, not for mmx_arith.exe"), std::string::npos)
      << said;
  EXPECT_EQ(said.find("stepped through"), std::string::npos) << said;
  EXPECT_NE(fileIn("runs.txt").find("step-refused exit 1 "), std::string::npos)
      << fileIn("runs.txt");
}

}  // namespace
