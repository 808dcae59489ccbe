// The stepping view, step (tools/step/), run on the built programs: every line
// it prints for an instruction must show the values the program is documented
// to produce. A changed instruction (PADDQ turned into PADDB, a load dropped)
// changes those lines, so it fails here even where the result would not.
// scripts/step.sh, which builds a program and step and runs one on the other,
// is checked at the end. No test here needs gdb or Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/step_support.h"
#include "tests/support/case_names.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/shows_in_order.h"
#include "tests/support/step_views.h"
#include "tools/step/listing.h"

namespace {

namespace fs = std::filesystem;
using step_lines::showsInOrder;
using step_views::joined;

struct StepCase {
  const char* name;
  const char* program;
  std::vector<std::string> options;
  // Fragments that must stand on one line each, those lines in this order;
  // runs of blanks count as one.
  std::vector<std::vector<std::string>> lines;
  // Fragments that no line may hold.
  std::vector<std::string> absent;
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<std::string> header = {step_views::header(step_views::Build::Linux)};
const std::vector<std::string> rule = step_views::endsWithZero;

// CPUID with this machine's own answer, which has MMX on every x86-64.
const step_views::Lines cpuidOfThisMachine = {
    {"cpuid", "EAX = 0000_0001 (leaf 1)"},
    {"EDX bit 23, MMX technology: 1 -> mmxSupported() answers true"}};

class Stepping : public ::testing::TestWithParam<StepCase> {};

TEST_P(Stepping, ShowsEachInstructionWithTheDocumentedValues) {
  const StepCase& c = GetParam();
  const stepping::Folders folders(c.name);
  std::vector<std::string> arguments = c.options;
  arguments.push_back(c.program);
  const auto outcome = stepping::step(arguments, folders.environment());

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out.rfind("== " + std::string(c.program) + ", " + header[0], 0), 0u)
      << outcome.out;
  EXPECT_TRUE(showsInOrder(outcome.out, c.lines));
  for (const auto& fragment : c.absent)
    EXPECT_EQ(outcome.out.find(fragment), std::string::npos) << fragment << " in:\n" << outcome.out;
  EXPECT_EQ(outcome.out.find("step: "), std::string::npos) << "the view missed something:\n"
                                                           << outcome.out;
}

// The MMX demos: every load of MM0, every operation with its memory operand,
// every store into num2, with the values of the written sums; CPUID first.
const StepCase mmxCases[] = {
    // The MMX results every build shows alike (tests/support/step_views.h).
    {"mmx_logic", "mmx_logic", {}, joined(cpuidOfThisMachine, step_views::mmxLogic), {"emms"}},
    {"mmx_arith", "mmx_arith", {}, joined(cpuidOfThisMachine, step_views::mmxArith), {"emms"}},
    // The same instructions in the two syntaxes a learner may read them in:
    // Intel (the default, as the pages) and AT&T (as the programs' inline
    // assembly, source first). Only the instruction's text differs, and
    // neither syntax leaks into the other.
    {"mmx_arith_syntax_intel",
     "mmx_arith",
     {"--syntax", "intel"},
     {{"cpuid", "EAX = 0000_0001 (leaf 1)"},
      {"movq mm0,QWORD PTR [num1]", "num1 = 1122_3344_5566_7788"},
      {"paddq mm0,QWORD PTR [konst1]", "MM0 1122_3344_5566_7788 -> 1122_3344_5566_7799"},
      {"movq QWORD PTR [num2],mm0", "-> 1122_3344_5566_7799"},
      {"psubq mm0,QWORD PTR [konst2]", "-> 1121_3341_5561_7792"},
      {"pmuludq mm0,QWORD PTR [konst3]", "-> 0000_0000_AAC2_EF24"},
      rule},
     {"%mm0", "(%rip)"}},
    {"mmx_arith_syntax_att",
     "mmx_arith",
     {"--syntax", "att"},
     {{"cpuid", "EAX = 0000_0001 (leaf 1)"},
      {"EDX bit 23, MMX technology: 1 -> mmxSupported() answers true"},
      {"movq num1(%rip),%mm0", "num1 = 1122_3344_5566_7788", "-> 1122_3344_5566_7788"},
      {"paddq konst1(%rip),%mm0", "konst1 = 0000_0000_0000_0011",
       "MM0 1122_3344_5566_7788 -> 1122_3344_5566_7799"},
      {"movq %mm0,num2(%rip)", "num2 0000_0000_0000_0000 -> 1122_3344_5566_7799"},
      {"psubq konst2(%rip),%mm0", "MM0 1122_3344_5566_7799 -> 1121_3341_5561_7792"},
      {"movq %mm0,num2(%rip)", "-> 1121_3341_5561_7792"},
      {"pmuludq konst3(%rip),%mm0", "MM0 1121_3341_5561_7792 -> 0000_0000_AAC2_EF24"},
      {"movq %mm0,num2(%rip)", "num2 1121_3341_5561_7792 -> 0000_0000_AAC2_EF24"},
      rule},
     {"PTR", "QWORD", "0x"}},
    // On a processor without MMX (EDX replaced after CPUID) the demos stop at
    // the check: no MMX instruction runs.
    {"mmx_arith_without_mmx",
     "mmx_arith",
     {"--cpuid-edx", "0x04000000"},
     {{"cpuid", "-> 0400_0000 (replaced for this run)"},
      {"EDX bit 23, MMX technology: 0 -> mmxSupported() answers false"},
      {"Instrucciones MMX no soportadas."},
      rule},
     {"mm0"}},
};

INSTANTIATE_TEST_SUITE_P(MmxDemos, Stepping, ::testing::ValuesIn(mmxCases), caseName);

// mmx_probe: CPUID's leaf and EDX, the bit mmxSupported tests and its answer,
// the box that says it.
const StepCase probeCases[] = {
    {"mmx_probe",
     "mmx_probe",
     {"--cpuid-edx", "0x00800000"},
     {{"cpuid", "EAX = 0000_0001 (leaf 1)", "-> 0080_0000 (replaced for this run)"},
      {"EDX bit 23, MMX technology: 1 -> mmxSupported() answers true"},
      {"Instrucciones MMX soportadas."},
      rule},
     {}},
    // A named processor's answer in place of this machine's: what the
    // program pages show, the same on every machine.
    {"mmx_probe_named_processor",
     "mmx_probe",
     {"--cpu", "core-i7-6500u"},
     joined(step_views::cpuidOfCoreI7, {{"Instrucciones MMX soportadas."}, rule}),
     {}},
    // A real processor without MMX: the other answer, as one really gave it.
    {"mmx_probe_processor_without_mmx",
     "mmx_probe",
     {"--cpu", "pentium-p54c"},
     joined(step_views::cpuidOfPentium, {{"Instrucciones MMX no soportadas."}, rule}),
     {}},
    {"mmx_probe_without_mmx",
     "mmx_probe",
     {"--cpuid-edx", "0xFF7FFFFF"},
     {{"cpuid", "-> FF7F_FFFF (replaced for this run)"},
      {"EDX bit 23, MMX technology: 0 -> mmxSupported() answers false"},
      {"Instrucciones MMX no soportadas."},
      rule},
     {}},
    {"mmx_arith_processor_without_mmx",
     "mmx_arith",
     {"--cpu", "pentium-p54c"},
     {{"cpuid", "-> 0000_01BF (the answer of an Intel Pentium (P54C)"},
      {"mmxSupported() answers false: no MMX"},
      {"Instrucciones MMX no soportadas."},
      rule},
     {"mm0"}},
};

INSTANTIATE_TEST_SUITE_P(Cpuid, Stepping, ::testing::ValuesIn(probeCases), caseName);

// block_copy: 38 bytes, the NUL included, as 2 blocks of two 8-byte loads
// and two 8-byte stores, then 6 single bytes.
const StepCase copyCases[] = {
    // The copy's bytes every build shows alike.
    {"block_copy", "block_copy", {}, step_views::blockCopy, {"block 3 of"}},
    {"block_copy_syntax_att",
     "block_copy",
     {"--syntax", "att"},
     step_views::blockCopyAtt,
     {"PTR", "%ds:"}},
};

INSTANTIATE_TEST_SUITE_P(BlockCopy, Stepping, ::testing::ValuesIn(copyCases), caseName);

// msg_proc: the three parameters arrive in RDI, RSI and RDX; showBox hands
// them on to MessageBoxA one register further, with no owner in RDI; the
// stack values name the routine whose frame holds them.
const StepCase callCases[] = {
    {"msg_proc",
     "msg_proc",
     {},
     {{"call showBox", "the parameters, by the x86-64 calling convention of Linux"},
      {"text in RDI =", "(messageText) \"Hola programadores TOV\""},
      {"caption in RSI =", "(messageCaption) \"Mi función estatica\""},
      {"style in EDX = 0x0"},
      // Where in WinMain it returns to, and whether showBox ends with pop
      // or leave, are the compiler's: the tests run unoptimised builds too.
      {"(in WinMain's frame) ->", "(in showBox's frame): the return address",
       "(WinMain(HINSTANCE__*, HINSTANCE__*, char*, int) + ", ") was pushed"},
      {"in showBox:"},
      {"push rbp", "(in showBox's frame) ->", "(in showBox's frame)"},
      {"mov rbp,rsp", "RBP", "(in WinMain's frame) ->", "(in showBox's frame)"},
      {"call MessageBoxA",
       "hWnd in RDI = 0x0, lpText in RSI \"Hola programadores TOV\", lpCaption in "
       "RDX \"Mi función estatica\", uType in ECX = 0x0"},
      {"Hola programadores TOV"},
      {"the box was closed: MessageBoxA returned 1 in EAX"},
      {"RBP", "-> ", "(in WinMain's frame), RSP", "(in showBox's frame)"},
      {"ret", "(in WinMain's frame)"},
      {"back in WinMain"},
      rule},
     {}},
    {"msg_proc_syntax_att",
     "msg_proc",
     {"--syntax", "att"},
     {{"call showBox", "the parameters"},
      {"text in RDI =", "\"Hola programadores TOV\""},
      {"in showBox:"},
      {"push %rbp"},
      {"call MessageBoxA", "hWnd in RDI = 0x0"},
      {"ret", "(in WinMain's frame)"},
      rule},
     {"push rbp"}},
};

INSTANTIATE_TEST_SUITE_P(ProcedureCall, Stepping, ::testing::ValuesIn(callCases), caseName);

// frame_demo: the frame on the body's stack heading the chain, the raise
// three calls down finding it through the chain, the stack back at the
// frame with the calls abandoned, and the one box.
// The registry programs: the service calls, one per step, with the trace's
// arguments.
const StepCase serviceCases[] = {
    {"frame_demo",
     "frame_demo",
     {},
     {{"installProgramFrame(): the program frame, five words on WinMain's stack"},
      {"link", "0x0"},
      {"handler", "(programFrameHandler("},
      {"context", "(programContext)"},
      {"savedFrameBase", "(in WinMain's frame)"},
      {"resume", "(reportUnhandledFailure())"},
      {"the handler chain's head (handlerChainHead) 0x0 ->", "(in WinMain's frame)",
       "the frame heads the chain"},
      {"raiseFailure(code = 3), called by initLineBuffer <- buildLine <- prepareMessage <- "
       "runSteps <- WinMain"},
      // RBP is WinMain's frame base where the routines between keep no frame
      // pointer (an optimised build), theirs where they do.
      {"RSP =", "(in raiseFailure's frame), RBP ="},
      {"the chain: the record at", "(in WinMain's frame)", "(programFrameHandler(",
       "the program frame, where the raise ends"},
      {"at reportUnhandledFailure: RSP =", "(in reportUnhandledFailure's frame)",
       "(the body's frame base again); abandoned, never returned to: initLineBuffer, buildLine, "
       "prepareMessage, runSteps"},
      {"the chain's head is 0x0 again"},
      {"step 1: MessageBoxA"},
      {"Unhandled exception error."},
      {"step 2: ExitProcess"},
      rule},
     {"went on"}},
    // What every build shows of the frame and of msg_proc's call.
    {"frame_demo_shared", "frame_demo", {}, step_views::programFrame, {}},
    {"msg_proc_shared", "msg_proc", {}, step_views::procedureCall, {}},
    {"reg_get",
     "reg_get",
     {},
     {{"step 1: SHRegGetUSValueA"},
      {"SHRegGetUSValueA(pszSubKey=\"SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\"",
       "pszValue=\"ProductId\""},
      {"step 2: wsprintfA"},
      {"step 3: MessageBoxA"},
      {"step 4: ExitProcess"},
      rule},
     {"step 5"}},
    {"reg_query",
     "reg_query",
     {},
     {{"step 1: SHRegOpenUSKeyA"},
      {"step 2: SHRegQueryUSValueA"},
      {"step 3: SHRegCloseUSKey"},
      {"step 6: ExitProcess"},
      rule},
     {"step 7"}},
    {"reg_edit",
     "reg_edit",
     {},
     {{"step 1: SHRegCreateUSKeyA"},
      {"samDesired=KEY_ALL_ACCESS|SYNCHRONIZE (0x1F003F)"},
      {"step 2: lstrlenA"},
      {"step 3: SHRegWriteUSValueA"},
      {"step 8: MessageBoxA"},
      {"step 9: SHRegDeleteUSValueA"},
      {"step 10: SHRegCloseUSKey"},
      {"step 12: SHDeleteKeyA"},
      {"step 14: ExitProcess"},
      rule},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Services, Stepping, ::testing::ValuesIn(serviceCases), caseName);

// What the pages show with --cpu must not change with the processor the view
// runs on; the same runs without --cpu show that processor's answer
// (STEP_HOST_CPUID_EDX: as if the view ran on a processor answering so).
process::Outcome stepProbe(std::vector<std::string> arguments, const std::string& processorEdx) {
  arguments.push_back("mmx_probe");
  std::vector<std::pair<std::string, std::string>> environment;
  if (!processorEdx.empty()) environment.push_back({"STEP_HOST_CPUID_EDX", processorEdx});
  return stepping::step(arguments, environment);
}

TEST(SteppingProcessor, ANamedProcessorsAnswerIsTheSameOnEveryProcessor) {
  const auto onThisMachine = stepProbe({"--cpu", "core-i7-6500u"}, "");
  ASSERT_EQ(onThisMachine.exitCode, 0) << onThisMachine.out << onThisMachine.err;
  EXPECT_NE(onThisMachine.out.find("-> BFEB_FBFF (the answer of an Intel Core i7-6500U"),
            std::string::npos)
      << onThisMachine.out;
  for (const char* edx : {"0x00000000", "0x178BFBFF", "0xFFFFFFFF"}) {
    EXPECT_EQ(stepProbe({"--cpu", "core-i7-6500u"}, edx).out, onThisMachine.out) << edx;
    const auto own = stepProbe({}, edx).out;
    EXPECT_NE(own.find("-> " + std::string(edx + 2, 4) + "_" + std::string(edx + 6, 4) + "\n"),
              std::string::npos)
        << edx << ":\n"
        << own;
  }
}

// ---- the command line ----

struct RefusedCase {
  const char* name;
  std::vector<std::string> options;
  const char* says;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class SteppingRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SteppingRefuses, WithTheReasonAndStepsNothing) {
  const RefusedCase& c = GetParam();
  auto outcome = stepProbe(c.options, "");
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 2) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("usage: step "), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "") << "something was stepped";
}

const char* const notANumber = "takes a 32-bit number (0 to 0xFFFF_FFFF)";

const RefusedCase refusedCases[] = {
    {"empty_value", {"--cpuid-edx", ""}, notANumber},
    {"decimal_leading_zeros", {"--cpuid-edx", "0010"}, notANumber},
    {"decimal_leading_zero", {"--cpuid-edx", "08"}, notANumber},
    {"prefix_alone", {"--cpuid-edx", "0x"}, notANumber},
    {"past_32_bits_grouped", {"--cpuid-edx", "0x1_0000_0000"}, notANumber},
    {"two_underscores", {"--cpuid-edx", "1__0"}, notANumber},
    {"negative", {"--cpuid-edx", "-1"}, notANumber},
    {"letters", {"--cpuid-edx", "abc"}, notANumber},
    {"decimal_past_32_bits", {"--cpuid-edx", "9999999999"}, notANumber},
    {"one_past_the_largest", {"--cpuid-edx", "4294967296"}, notANumber},
    {"nine_hex_digits", {"--cpuid-edx", "0x100000000"}, notANumber},
    {"forms_named",
     {"--cpuid-edx", "0010"},
     "decimal without leading zeros (8388608), or hexadecimal after 0x or 0X (0x0080_0000, "
     "0X800000)"},
    {"unknown_processor", {"--cpu", "pentium-9"}, "no processor named pentium-9"},
    {"both_answers", {"--cpu", "core-i7-6500u", "--cpuid-edx", "0"}, "not both"},
    {"unknown_syntax", {"--syntax", "masm"}, "--syntax takes intel or att"},
    {"syntax_in_capitals", {"--syntax", "ATT"}, "not \"ATT\""},
    {"empty_syntax", {"--syntax="}, "--syntax takes intel or att"},
    {"unknown_option", {"--no-such-option"}, "no option --no-such-option"},
};

INSTANTIATE_TEST_SUITE_P(Options, SteppingRefuses, ::testing::ValuesIn(refusedCases), caseName);

struct AcceptedCase {
  const char* label;
  const char* value;
  const char* edx;  // as the view shows it
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
  *os << c.value;
}

class SteppingTakes : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(SteppingTakes, EveryFormOfANumber) {
  const AcceptedCase& c = GetParam();
  auto outcome = stepProbe({"--cpuid-edx", c.value}, "");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find(std::string("-> ") + c.edx + " (replaced for this run)"),
            std::string::npos)
      << outcome.out;
}

const AcceptedCase acceptedCases[] = {
    {"zero", "0", "0000_0000"},
    {"hexadecimal_grouped", "0x0080_0000", "0080_0000"},
    {"hexadecimal_capital_x", "0X800000", "0080_0000"},
    {"decimal", "8388608", "0080_0000"},
    {"largest_decimal", "4294967295", "FFFF_FFFF"},
    {"largest_grouped", "0xFFFF_FFFF", "FFFF_FFFF"},
};

INSTANTIATE_TEST_SUITE_P(Options, SteppingTakes, ::testing::ValuesIn(acceptedCases), caseName);

TEST(SteppingOptions, HelpListsTheProgramsAndTheProcessors) {
  const auto outcome = stepping::step({"--help"}, {});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out.rfind("usage: step [--interactive]", 0), 0u) << outcome.out;
  for (const char* name : {"mmx_logic", "frame_demo", "core-i7-6500u", "an Intel Pentium (P54C)"})
    EXPECT_NE(outcome.out.find(name), std::string::npos) << name << "\n" << outcome.out;
}

// ---- a listing that is not its program's ----
//
// A folder of the test's own with a copy of a program and a listing beside
// it; the listing is refused, naming why, and nothing runs.

struct ListingCase {
  const char* name;
  // Makes the program (mmx_arith) and its listing in the folder.
  void (*make)(const fs::path& folder);
  int exitCode;
  const char* says;  // on standard error; "" when the view runs
};

void PrintTo(const ListingCase& c, std::ostream* os) {
  *os << c.name;
}

const fs::path built = PROGRAM_DIR;

void copyProgram(const fs::path& folder) {
  fs::copy_file(built / "mmx_arith", folder / "mmx_arith");
  fs::copy_file(built / "mmx_arith.lst", folder / "mmx_arith.lst");
}

void changeCodeByte(const fs::path& program) {
  // The last byte of .text, the padding after the last routine: the program
  // still runs, its code is not the listing's.
  std::string bytes = files::read(program);
  std::string_view code;
  ASSERT_TRUE(step::codeSection(bytes, code)) << "no .text in " << program;
  bytes[code.data() - bytes.data() + code.size() - 1] ^= 0x01;
  files::write(program, bytes);
  fs::permissions(program, fs::perms::owner_all);
}

const ListingCase listingCases[] = {
    {"its_own", [](const fs::path& folder) { copyProgram(folder); }, 0, ""},
    {"stripped_program",
     [](const fs::path& folder) {
       copyProgram(folder);
       ASSERT_EQ(std::system(("'" STRIP "' '" + (folder / "mmx_arith").string() + "'").c_str()), 0);
     },
     0, ""},
    {"another_programs",
     [](const fs::path& folder) {
       fs::copy_file(built / "mmx_arith", folder / "mmx_arith");
       fs::copy_file(built / "mmx_logic.lst", folder / "mmx_arith.lst");
     },
     1, ": it was made for mmx_logic, not for mmx_arith."},
    {"other_code",
     [](const fs::path& folder) {
       copyProgram(folder);
       changeCodeByte(folder / "mmx_arith");
     },
     1,
     ": it was made from other code than the program's (the program was built again after it, "
     "or it comes from another build). Build the program again"},
    {"another_build",
     [](const fs::path& folder) {
       copyProgram(folder);
       std::string text = files::read(folder / "mmx_arith.lst");
       const auto at = text.find("build Linux x86-64\n");
       ASSERT_NE(at, std::string::npos);
       files::write(folder / "mmx_arith.lst", text.replace(at, 18, "build Windows x64"));
     },
     1, "it was made by the Windows x64 build"},
    {"no_listing",
     [](const fs::path& folder) { fs::copy_file(built / "mmx_arith", folder / "mmx_arith"); }, 1,
     "there is no listing " /* ... */},
    {"not_a_listing",
     [](const fs::path& folder) {
       fs::copy_file(built / "mmx_arith", folder / "mmx_arith");
       files::write(folder / "mmx_arith.lst", "hello\n");
     },
     1, "mmx_arith.lst cannot be read: line 1: not a listing of the stepping view"},
};

class SteppingListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(SteppingListing, IsTheProgramsOwnOrRefusedSayingWhy) {
  const ListingCase& c = GetParam();
  const stepping::Folders folders(std::string("listing-") + c.name);
  const fs::path folder = folders.work / "programs";
  fs::create_directories(folder);
  c.make(folder);
  if (::testing::Test::HasFatalFailure()) return;
  const auto outcome = stepping::step({"--cpu", "core-i7-6500u", (folder / "mmx_arith").string()},
                                      folders.environment());
  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out << outcome.err;
  if (*c.says == '\0') {
    EXPECT_NE(outcome.out.find("paddq mm0,QWORD PTR [konst1]"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, "");
  } else {
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "") << "something was stepped";
  }
}

INSTANTIATE_TEST_SUITE_P(Step, SteppingListing, ::testing::ValuesIn(listingCases), caseName);

// ---- scripts/step.sh ----

// The script hands the options and the program to step: the Linux view runs
// with nothing but bash and dirname on the PATH (no gdb, no Python).
TEST(SteppingScript, RunsStepWithTheOptionsGivenAndNeedsNeitherGdbNorPython) {
  const stepping::Folders folders("script");
  const fs::path path = folders.work / "path";
  fs::create_directories(path);
  for (const char* tool : {"bash", "dirname"}) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
      if (fs::exists(std::string(folder) + tool)) {
        fs::create_symlink(std::string(folder) + tool, path / tool);
        break;
      }
    }
  }
  auto environment = folders.environment();
  environment.push_back({"STEP_BIN", PROGRAM_DIR});
  environment.push_back({"PATH", path.string()});
  process::Options options;
  options.arguments = {"--syntax", "att", "--cpu", "core-i7-6500u", "mmx_arith"};
  options.environment = environment;
  const auto outcome = process::run(std::string(SOURCE_DIR) + "/scripts/step.sh", options, 120);
  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(showsInOrder(outcome.out, {{"== mmx_arith, stepped through ptrace"},
                                         {"cpuid", "(the answer of an Intel Core i7-6500U"},
                                         {"paddq konst1(%rip),%mm0"},
                                         rule}));

  options.arguments = {"--cpuid-edx", "08", "mmx_arith"};
  const auto refused = process::run(std::string(SOURCE_DIR) + "/scripts/step.sh", options, 120);
  EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("takes a 32-bit number"), std::string::npos) << refused.err;
}

// A learner's change that does not compile: the view says so with the
// compiler's message and steps nothing (no older binary of the program).
TEST(SteppingScript, AFailedBuildStopsTheViewWithTheBuildsMessages) {
  const fs::path tree = stepping::scratchTree("step-failed-build");
  {
    std::ofstream broken(tree / "probe" / "mmx_supported.cpp", std::ios::app);
    broken << "int notCompiled = ;\n";
  }
  process::Options options;
  options.arguments = {"mmx_probe"};
  auto outcome = process::run((tree / "scripts" / "step.sh").string(), options, 600);
  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find("mmx_supported.cpp"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("error:"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("the build of mmx_probe failed"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out.find("stepped through"), std::string::npos) << outcome.out;
  fs::remove_all(tree);
}

// A misspelled or missing name is said as such on the error output, with the
// usage and its list of programs, and nothing is built or stepped.
TEST(SteppingScript, AnUnknownOrMissingProgramIsNamedWithTheUsage) {
  const struct {
    std::vector<std::string> arguments;
    std::string said;
  } cases[] = {
      {{"mmx_arth"}, "step.sh: there is no program named \"mmx_arth\""},
      {{"--syntax", "att", "mmx_arth"}, "step.sh: there is no program named \"mmx_arth\""},
      {{"--syntax", "att"}, "step.sh: name the program to step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    process::Options options;
    options.arguments = c.arguments;
    auto outcome = process::run(std::string(SOURCE_DIR) + "/scripts/step.sh", options);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("usage: scripts/step.sh"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("mmx_arith"), std::string::npos) << "the programs are listed";
    EXPECT_EQ(outcome.out.find("Building"), std::string::npos) << outcome.out;
  }
}

}  // namespace
