// The x64 build's step.exe under Wine: it steps each of the nine programs of
// its build through the Windows Debug API while the box watcher answers their
// boxes. What every build must show alike (the MMX results, CPUID's bit, the
// copy's bytes, the frame, the service steps) comes from the one table the
// Linux view and the x86 guest's view are checked against
// (tests/support/step_views.h); what only the x64 build does (the parameters
// in RCX, RDX, R8, R9, the shadow space, the calls through import slots) is
// checked here. step.exe finds the program and its listing beside itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/shows_in_order.h"
#include "tests/support/step_views.h"
#include "tests/windows/windows_builds.h"
#include "tests/wine/wine_session.h"

namespace {

namespace fs = std::filesystem;
using step_lines::showsInOrder;
using step_views::Build;
using step_views::joined;
using step_views::Lines;

const Build x64 = Build::WindowsX64;

std::string stepExe() {
  return windows_builds::root() + "/windows-x64/bin/step.exe";
}

struct WineStepCase {
  const char* name;
  std::vector<std::string> arguments;  // the options and the program
  Lines lines;
  std::vector<std::string> absent;       // fragments no line may hold
  std::vector<std::string> boxCaptions;  // the boxes the watcher answered, in order
};

void PrintTo(const WineStepCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string warning = "Warning";  // the MMX demos' box: no debug window

// msg_proc on x64 Windows: the three parameters in RCX, RDX and R8D, the 32
// bytes of shadow space WinMain reserved above the return address, and
// MessageBoxA called through its import slot with its own shadow space.
const Lines x64Call = {
    {"call showBox",
     "the parameters, by the x64 calling convention of Windows (first integer "
     "parameters in RCX, RDX, R8, R9)"},
    {"text in RCX = 0x", "(messageText) \"Hola programadores TOV\""},
    {"caption in RDX = 0x", "(messageCaption) \"Mi función estatica\""},
    {"style in R8D = 0x0"},
    {"32 bytes of shadow space, reserved by WinMain, where showBox may keep its four register "
     "parameters"},
    {"(in WinMain's frame) ->", "(in showBox's frame): the return address 0x", "(WinMain + ",
     ") was pushed"},
    {"in showBox:"},
    {"call QWORD PTR [__imp_MessageBoxA]",
     "MessageBoxA's parameters: hWnd in RCX = 0x0, lpText in RDX \"Hola programadores TOV\", "
     "lpCaption in R8 \"Mi función estatica\", uType in R9D = 0x0"},
    {"MessageBoxA's address, read from its import slot at 0x", "where the loader put it"},
    {"the 32 bytes from RSP up are MessageBoxA's shadow space"},
    {"the box was closed: MessageBoxA returned 1 in EAX"},
    {"ret", "the return address was popped"},
    {"back in WinMain"},
    step_views::endsWithZero};

// reg_get: a service with more than four parameters takes the rest from the
// stack above the shadow space.
const Lines x64ServiceCall = {
    {"step 1: SHRegGetUSValueA"},
    {"call QWORD PTR [__imp_SHRegGetUSValueA]",
     "pszSubKey in RCX \"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\", pszValue in RDX "
     "\"ProductId\"",
     "pcbData in [RSP+32] = 0x", "fIgnoreHKCU in [RSP+40] = 0x1"},
    {"SHRegGetUSValueA's address, read from its import slot at 0x"},
    {"step 3: MessageBoxA"},
    {"lpCaption in R8 \"ProductId\""},
    {"the box was closed: MessageBoxA returned 1 in EAX"}};

const std::vector<std::string> i7 = {"--cpu", "core-i7-6500u"};

std::vector<std::string> with(std::vector<std::string> options, const std::string& program) {
  options.push_back(program);
  return options;
}

const WineStepCase stepCases[] = {
    {"mmx_logic",
     with(i7, "mmx_logic"),
     joined(step_views::cpuidOfCoreI7, step_views::mmxLogic),
     {"emms"},
     {warning}},
    {"mmx_arith",
     with(i7, "mmx_arith"),
     joined(step_views::cpuidOfCoreI7, step_views::mmxArith),
     {"%mm0"},
     {warning}},
    // AT&T, as the programs' inline assembly writes it: source first.
    {"mmx_arith_syntax_att",
     with({"--syntax", "att", "--cpu", "core-i7-6500u"}, "mmx_arith"),
     {{"movq num1(%rip),%mm0", "num1 = 1122_3344_5566_7788"},
      {"paddq konst1(%rip),%mm0", "MM0 1122_3344_5566_7788 -> 1122_3344_5566_7799"},
      {"movq %mm0,num2(%rip)", "num2 0000_0000_0000_0000 -> 1122_3344_5566_7799"},
      {"psubq konst2(%rip),%mm0", "-> 1121_3341_5561_7792"},
      {"pmuludq konst3(%rip),%mm0", "-> 0000_0000_AAC2_EF24"},
      step_views::endsWithZero},
     {"PTR"},
     {warning}},
    {"mmx_probe",
     with(i7, "mmx_probe"),
     joined(step_views::cpuidOfCoreI7, {step_views::endsWithZero}),
     {},
     {"Resultado CPUID"}},
    // A real processor without MMX: the probe's other answer.
    {"mmx_probe_processor_without_mmx",
     with({"--cpu", "pentium-p54c"}, "mmx_probe"),
     joined(step_views::cpuidOfPentium, {step_views::endsWithZero}),
     {},
     {"Resultado CPUID"}},
    {"block_copy",
     {"block_copy"},
     step_views::blockCopy,
     {"block 3 of"},
     {"ANTES de copiar...", "DESPU\xCBS de copiar..."}},
    {"block_copy_syntax_att",
     {"--syntax", "att", "block_copy"},
     step_views::blockCopyAtt,
     {"PTR"},
     {"ANTES de copiar...", "DESPU\xCBS de copiar..."}},
    {"msg_proc", {"msg_proc"}, step_views::procedureCall, {}, {"Mi funci\xF3n estatica"}},
    {"msg_proc_x64_call", {"msg_proc"}, x64Call, {}, {"Mi funci\xF3n estatica"}},
    {"msg_proc_syntax_att",
     {"--syntax", "att", "msg_proc"},
     {{"call showBox", "first integer parameters in RCX, RDX, R8, R9"},
      {"text in RCX = 0x", "\"Hola programadores TOV\""},
      {"in showBox:"},
      {"push %rbp"},
      {"call *__imp_MessageBoxA(%rip)", "hWnd in RCX = 0x0"},
      {"back in WinMain"},
      step_views::endsWithZero},
     {"push rbp", "PTR"},
     {"Mi funci\xF3n estatica"}},
    {"frame_demo", {"frame_demo"}, step_views::programFrame, {}, {"TOV Exception Handler"}},
    {"reg_edit",
     {"reg_edit"},
     step_views::serviceSteps(step_views::regEditServices),
     {"step 15"},
     {"R_317q - Resultado 1", "R_317q - Resultado 2", "R_317q - Resultado 3"}},
    {"reg_query",
     {"reg_query"},
     step_views::serviceSteps(step_views::regQueryServices),
     {"step 7"},
     {"ProductId"}},
    {"reg_get",
     {"reg_get"},
     step_views::serviceSteps(step_views::regGetServices),
     {"step 5"},
     {"ProductId"}},
    {"reg_get_x64_call", {"reg_get"}, x64ServiceCall, {}, {"ProductId"}},
};

class StepUnderWine : public ::testing::TestWithParam<WineStepCase> {};

TEST_P(StepUnderWine, StepsTheProgramWhileItsBoxesAreAnswered) {
  const WineStepCase& c = GetParam();
  const std::string& program = c.arguments.back();
  std::vector<std::string> command = {stepExe()};
  command.insert(command.end(), c.arguments.begin(), c.arguments.end());
  const auto run =
      wine::runCommand(wine::windowsProgramCommand(command), std::string("step-") + c.name);
  EXPECT_EQ(run.problem, "");
  ASSERT_TRUE(run.finished) << "step.exe did not end in time:\n" << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("== " + program + ", " + step_views::header(x64)), std::string::npos)
      << run.output;
  EXPECT_TRUE(showsInOrder(run.output, step_views::forBuild(c.lines, x64)));
  for (const auto& fragment : c.absent)
    EXPECT_EQ(run.output.find(fragment), std::string::npos) << fragment << " in:\n" << run.output;
  EXPECT_EQ(run.output.find("step: "), std::string::npos) << "the view missed something:\n"
                                                          << run.output;
  std::vector<std::string> captions;
  for (const auto& box : run.boxes) captions.push_back(box.caption);
  EXPECT_EQ(captions, c.boxCaptions);
}

INSTANTIATE_TEST_SUITE_P(Programs, StepUnderWine, ::testing::ValuesIn(stepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What step.exe refuses under Wine: it says why, steps nothing and shows no
// box.
struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;
  bool listingOfAnother;  // mmx_logic's listing beside mmx_arith.exe
  int exitCode;
  std::vector<std::string> says;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

const RefusedCase refusedCases[] = {
    {"listing_of_another_program",
     {"mmx_arith"},
     true,
     1,
     {"mmx_arith.lst is not the listing of",
      "it was made for mmx_logic.exe, not for "
      "mmx_arith.exe"}},
    {"cpuid_edx_not_a_number",
     {"--cpuid-edx", "08", "mmx_arith"},
     false,
     2,
     {"takes a 32-bit number (0 to 0xFFFF_FFFF)", "usage: step"}},
    {"unknown_syntax",
     {"--syntax", "masm", "mmx_arith"},
     false,
     2,
     {"--syntax takes intel or att", "usage: step"}},
};

class StepUnderWineRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(StepUnderWineRefuses, SayingWhyAndStepsNothing) {
  const RefusedCase& c = GetParam();
  // A folder of its own: step.exe, its processors, mmx_arith.exe and a
  // listing beside it.
  const fs::path bin = fs::path(windows_builds::root()) / "windows-x64" / "bin";
  const fs::path folder =
      fs::path(windows_builds::root()) / "wine-suite" / (std::string("step-refused-") + c.name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* file : {"step.exe", "step-processors.txt", "mmx_arith.exe"})
    fs::copy_file(bin / file, folder / file);
  fs::copy_file(bin / (c.listingOfAnother ? "mmx_logic.lst" : "mmx_arith.lst"),
                folder / "mmx_arith.lst");
  std::vector<std::string> command = {(folder / "step.exe").string()};
  command.insert(command.end(), c.arguments.begin(), c.arguments.end());
  const auto run =
      wine::runCommand(wine::windowsProgramCommand(command), std::string("step-refused-") + c.name);
  EXPECT_EQ(run.problem, "");
  ASSERT_TRUE(run.finished) << "step.exe did not end in time:\n" << run.output;
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  for (const auto& said : c.says)
    EXPECT_NE(run.output.find(said), std::string::npos) << said << " not in:\n" << run.output;
  EXPECT_EQ(run.output.find("stepped through"), std::string::npos) << run.output;
  EXPECT_TRUE(run.boxes.empty()) << "a box: " << run.boxes[0].caption;
}

INSTANTIATE_TEST_SUITE_P(Options, StepUnderWineRefuses, ::testing::ValuesIn(refusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
