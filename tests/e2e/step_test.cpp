// The stepping view, scripts/step.sh, run on the built programs: every line it
// prints for an instruction must show the values the program is documented to
// produce. A changed instruction (PADDQ turned into PADDB, a load dropped)
// changes those lines, so it fails here even where the result would not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/windows_1252.h"
#include "tests/support/case_names.h"
#include "tests/support/process.h"
#include "tests/support/shows_in_order.h"

namespace {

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

using step_lines::showsInOrder;

const std::vector<std::string> rule = {"ended with exit code 0"};

// mmx_logic: every load of MM0, every operation with its memory operand, and
// every store into num2, with the values of the written sums.
const StepCase logic = {
    "mmx_logic",
    "mmx_logic",
    {},
    {{"cpuid", "EAX = 0000_0001 (leaf 1)"},
     {"EDX bit 23, MMX technology: 1 -> mmxSupported() answers true"},
     {"movq mm0,QWORD PTR [num1]", "num1 = 1011_0101_1100_1011", "-> 1011_0101_1100_1011"},
     {"pand mm0,QWORD PTR [konst1]", "konst1 = 1111_0000_0101_0110",
      "MM0 1011_0101_1100_1011 -> 1011_0000_0100_0010"},
     {"movq QWORD PTR [num2],mm0", "num2 0000_0000_0000_0000 -> 1011_0000_0100_0010"},
     {"por mm0,QWORD PTR [num1]", "MM0 1011_0000_0100_0010 -> 1011_0101_1100_1011"},
     {"movq QWORD PTR [num2],mm0", "-> 1011_0101_1100_1011"},
     {"pxor mm0,QWORD PTR [konst1]", "MM0 1011_0101_1100_1011 -> 0100_0101_1001_1101"},
     {"movq QWORD PTR [num2],mm0", "-> 0100_0101_1001_1101"},
     {"movq mm0,QWORD PTR [num1]", "MM0 0100_0101_1001_1101 -> 1011_0101_1100_1011"},
     {"pandn mm0,QWORD PTR [konst1]", "MM0 1011_0101_1100_1011 -> 0100_0000_0001_0100"},
     {"movq QWORD PTR [num2],mm0", "num2 0100_0101_1001_1101 -> 0100_0000_0001_0100"},
     rule},
    {"emms"}};

const StepCase arith = {
    "mmx_arith",
    "mmx_arith",
    {},
    {{"EDX bit 23, MMX technology: 1"},
     {"movq mm0,QWORD PTR [num1]", "num1 = 1122_3344_5566_7788", "-> 1122_3344_5566_7788"},
     {"paddq mm0,QWORD PTR [konst1]", "konst1 = 0000_0000_0000_0011",
      "MM0 1122_3344_5566_7788 -> 1122_3344_5566_7799"},
     {"movq QWORD PTR [num2],mm0", "num2 0000_0000_0000_0000 -> 1122_3344_5566_7799"},
     {"psubq mm0,QWORD PTR [konst2]", "konst2 = 0001_0003_0005_0007",
      "MM0 1122_3344_5566_7799 -> 1121_3341_5561_7792"},
     {"movq QWORD PTR [num2],mm0", "-> 1121_3341_5561_7792"},
     {"pmuludq mm0,QWORD PTR [konst3]", "konst3 = 0000_0000_0000_0002",
      "MM0 1121_3341_5561_7792 -> 0000_0000_AAC2_EF24"},
     {"movq QWORD PTR [num2],mm0", "num2 1121_3341_5561_7792 -> 0000_0000_AAC2_EF24"},
     rule},
    {"emms"}};

// The same instructions in the two syntaxes a learner may read them in:
// Intel (the default, as the pages) and AT&T (as the programs' inline
// assembly, source first). The values are the same; only the instruction's
// text differs, and neither syntax leaks into the other.
const StepCase arithIntel = {
    "mmx_arith_syntax_intel",
    "mmx_arith",
    {"--syntax", "intel"},
    {{"cpuid", "EAX = 0000_0001 (leaf 1)"},
     {"movq mm0,QWORD PTR [num1]", "num1 = 1122_3344_5566_7788"},
     {"paddq mm0,QWORD PTR [konst1]", "MM0 1122_3344_5566_7788 -> 1122_3344_5566_7799"},
     {"movq QWORD PTR [num2],mm0", "-> 1122_3344_5566_7799"},
     {"psubq mm0,QWORD PTR [konst2]", "-> 1121_3341_5561_7792"},
     {"pmuludq mm0,QWORD PTR [konst3]", "-> 0000_0000_AAC2_EF24"},
     rule},
    {"%mm0", "(%rip)"}};

const StepCase arithAtt = {
    "mmx_arith_syntax_att",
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
    {"PTR", "QWORD", "0x"}};

// AT&T where the operands are registers: a base with its offset and the
// string move (block_copy), calls by their target's name (msg_proc).
const StepCase blockCopyAtt = {"block_copy_syntax_att",
                               "block_copy",
                               {"--syntax", "att"},
                               {{"block 1 of 2"},
                                {"movq (%rsi),%xmm0", "phrase: \"Esta fra\""},
                                {"movq 0x8(%rsi),%xmm1", "phrase + 8: \"se tiene\""},
                                {"movq %xmm0,(%rdi)", "-> \"Esta fra\""},
                                {"movq %xmm1,0x8(%rdi)", "-> \"se tiene\""},
                                {"rep movsb", "RCX = 6: 6 single bytes"},
                                rule},
                               {"PTR", "%ds:"}};

const StepCase procedureAtt = {"msg_proc_syntax_att",
                               "msg_proc",
                               {"--syntax", "att"},
                               {{"call showBox", "the parameters"},
                                {"text in RDI =", "\"Hola programadores TOV\""},
                                {"in showBox:"},
                                {"push %rbp"},
                                {"call MessageBoxA", "hWnd in RDI = 0x0"},
                                {"ret", "(in WinMain's frame)"},
                                rule},
                               {"push rbp"}};

// On a processor without MMX (EDX replaced after CPUID) the demos stop at
// the check: no MMX instruction runs.
const StepCase arithWithoutMmx = {
    "mmx_arith_without_mmx",
    "mmx_arith",
    {"--cpuid-edx", "0x04000000"},
    {{"cpuid", "-> 0400_0000 (replaced for this run)"},
     {"EDX bit 23, MMX technology: 0 -> mmxSupported() answers false"},
     {"Instrucciones MMX no soportadas."},
     rule},
    {"mm0"}};

const StepCase probe = {
    "mmx_probe",
    "mmx_probe",
    {"--cpuid-edx", "0x00800000"},
    {{"cpuid", "EAX = 0000_0001 (leaf 1)", "-> 0080_0000 (replaced for this run)"},
     {"EDX bit 23, MMX technology: 1 -> mmxSupported() answers true"},
     {"Instrucciones MMX soportadas."},
     rule},
    {}};

// A named processor's answer in place of this machine's: what the program
// pages show, the same on every machine.
const StepCase probeNamedProcessor = {
    "mmx_probe_named_processor",
    "mmx_probe",
    {"--cpu", "core-i7-6500u"},
    {{"cpuid", "EAX = 0000_0001 (leaf 1)",
      "EDX 0000_0000 -> BFEB_FBFF (the answer of an Intel Core i7-6500U, given for this run)"},
     {"EDX bit 23, MMX technology: 1 -> mmxSupported() answers true: MMX is there"},
     {"Instrucciones MMX soportadas."},
     rule},
    {}};

const StepCase probeWithoutMmx = {
    "mmx_probe_without_mmx",
    "mmx_probe",
    {"--cpuid-edx", "0xFF7FFFFF"},
    {{"cpuid", "-> FF7F_FFFF (replaced for this run)"},
     {"EDX bit 23, MMX technology: 0 -> mmxSupported() answers false"},
     {"Instrucciones MMX no soportadas."},
     rule},
    {}};

// block_copy: 38 bytes, the NUL included, as 2 blocks of two 8-byte loads
// and two 8-byte stores, then 6 single bytes.
const StepCase blockCopy = {
    "block_copy",
    "block_copy",
    {},
    {{"copyBlocks(source = phrase, destination = destinationBuffer, count = 38): 2 blocks of 16 "
      "bytes, then 6 single bytes"},
     {"block 1 of 2"},
     {"movq xmm0,QWORD PTR [rsi]", "phrase: \"Esta fra\"", "-> 6172_6620_6174_7345"},
     {"movq xmm1,QWORD PTR [rsi+0x8]", "phrase + 8: \"se tiene\"", "-> 656E_6569_7420_6573"},
     {"movq QWORD PTR [rdi],xmm0",
      "destinationBuffer: \"\\0\\0\\0\\0\\0\\0\\0\\0\" -> \"Esta fra\""},
     {"movq QWORD PTR [rdi+0x8],xmm1", "destinationBuffer + 8:", "-> \"se tiene\""},
     {"block 2 of 2"},
     {"movq xmm0,QWORD PTR [rsi]", "phrase + 16: \" 38 byte\""},
     {"movq xmm1,QWORD PTR [rsi+0x8]", "phrase + 24: \"s de lon\""},
     {"movq QWORD PTR [rdi],xmm0", "destinationBuffer + 16:", "-> \" 38 byte\""},
     {"movq QWORD PTR [rdi+0x8],xmm1", "destinationBuffer + 24:", "-> \"s de lon\""},
     {"rep movsb",
      "RCX = 6: 6 single bytes, ascending, phrase + 32 -> destinationBuffer + 32: "
      "\"gitud\\0\""},
     {"the 38 bytes at destinationBuffer: \"Esta frase tiene 38 bytes de longitud\\0\"; the next 8 "
      "bytes: 00 00 00 00 00 00 00 00"},
     rule},
    {"block 3 of"}};

// msg_proc: the three parameters arrive in RDI, RSI and RDX; showBox hands
// them on to MessageBoxA one register further, with no owner in RDI.
const StepCase procedure = {
    "msg_proc",
    "msg_proc",
    {},
    {{"call showBox"},
     {"text in RDI =", "(messageText) \"Hola programadores TOV\""},
     {"caption in RSI =", "(messageCaption) \"Mi función estatica\""},
     {"style in EDX = 0x0"},
     {"(in showBox's frame): the return address", "(WinMain(", "was pushed"},
     {"in showBox:"},
     {"push rbp"},
     {"call MessageBoxA",
      "hWnd in RDI = 0x0, lpText in RSI \"Hola programadores TOV\", lpCaption in "
      "RDX \"Mi función estatica\", uType in ECX = 0x0"},
     {"the box was closed: MessageBoxA returned 1 in EAX"},
     {"ret", "(in WinMain's frame)"},
     {"back in WinMain"},
     rule},
    {}};

// frame_demo: the frame on the body's stack heading the chain, the raise
// three calls down finding it through the chain, the stack back at the frame
// with the calls abandoned, and the one box.
const StepCase frame = {
    "frame_demo",
    "frame_demo",
    {},
    {{"installProgramFrame(): the program frame, five words on WinMain's stack"},
     {"link", "0x0"},
     {"handler", "(programFrameHandler("},
     {"context", "(programContext)"},
     {"savedFrameBase", "(in WinMain's frame)"},
     {"resume", "(reportUnhandledFailure())"},
     {"the handler chain's head (handlerChainHead) 0x0 ->", "the frame heads the chain"},
     {"raiseFailure(code = 3), called by initLineBuffer <- buildLine <- prepareMessage <- "
      "runSteps <- WinMain"},
     {"the chain: the record at", "(programFrameHandler(",
      "the program frame, where the raise "
      "ends"},
     {"at reportUnhandledFailure",
      "abandoned, never returned to: initLineBuffer, buildLine, "
      "prepareMessage, runSteps"},
     {"the chain's head is 0x0 again"},
     {"step 1: MessageBoxA"},
     {"Unhandled exception error."},
     {"step 2: ExitProcess"},
     rule},
    {"went on"}};

// The registry programs: the service calls, one per step, with the trace's
// arguments.
const StepCase registryRead = {
    "reg_get",
    "reg_get",
    {},
    {{"step 1: SHRegGetUSValueA"},
     {"SHRegGetUSValueA(pszSubKey=\"SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\"",
      "pszValue=\"ProductId\""},
     {"step 2: wsprintfA"},
     {"step 3: MessageBoxA"},
     {"step 4: ExitProcess"},
     rule},
    {"step 5"}};

const StepCase registryEdit = {"reg_edit",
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
                               {}};

class Stepping : public ::testing::TestWithParam<StepCase> {};

TEST_P(Stepping, ShowsEachInstructionWithTheDocumentedValues) {
  const StepCase& c = GetParam();
  const std::string registry = ::testing::TempDir() + "step-registry-" + c.name;
  std::filesystem::remove_all(registry);
  std::filesystem::create_directories(registry);
  const std::string noViewer = ::testing::TempDir() + "step-viewer-" + c.name;
  std::filesystem::create_directories(noViewer);
  std::filesystem::permissions(noViewer, std::filesystem::perms::owner_all);

  process::Options options;
  options.arguments = c.options;
  options.arguments.push_back(c.program);
  options.environment = {
      {"STEP_BIN", PROGRAM_DIR}, {"STANDIN_REGISTRY_DIR", registry}, {"QUILLPAD_DIR", noViewer}};
  auto outcome = process::run(std::string(SOURCE_DIR) + "/scripts/step.sh", options, 120);

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(showsInOrder(outcome.out, c.lines));
  for (const auto& fragment : c.absent)
    EXPECT_EQ(outcome.out.find(fragment), std::string::npos) << fragment << " in:\n" << outcome.out;
  std::filesystem::remove_all(registry);
}

INSTANTIATE_TEST_SUITE_P(Programs, Stepping,
                         ::testing::Values(logic, arith, arithWithoutMmx, probe,
                                           probeNamedProcessor, probeWithoutMmx, blockCopy,
                                           procedure, frame, registryRead, registryEdit, arithIntel,
                                           arithAtt, blockCopyAtt, procedureAtt),
                         caseName);

process::Outcome stepProbe(std::vector<std::string> arguments, const std::string& processorEdx) {
  process::Options options;
  options.arguments = std::move(arguments);
  options.arguments.push_back("mmx_probe");
  options.environment = {{"STEP_BIN", PROGRAM_DIR}};
  // As if the program ran on a processor answering this EDX (empty: this
  // machine's own answer).
  if (!processorEdx.empty()) options.environment.push_back({"STEP_HOST_CPUID_EDX", processorEdx});
  return process::run(std::string(SOURCE_DIR) + "/scripts/step.sh", options, 120);
}

// What the pages show with --cpu must not change with the processor the view
// runs on; the same runs without --cpu show that processor's answer.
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
  EXPECT_NE(outcome.out.find(c.says), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("stepped under gdb"), std::string::npos) << outcome.out;
}

const RefusedCase refusedCases[] = {
    {"decimal_past_32_bits", {"--cpuid-edx", "9999999999"}, "takes a 32-bit number"},
    {"one_past_the_largest", {"--cpuid-edx", "4294967296"}, "takes a 32-bit number"},
    {"nine_hex_digits", {"--cpuid-edx", "0x100000000"}, "takes a 32-bit number"},
    {"negative", {"--cpuid-edx", "-1"}, "takes a 32-bit number"},
    {"unknown_processor", {"--cpu", "pentium-9"}, "no processor named pentium-9"},
    {"both_answers", {"--cpu", "core-i7-6500u", "--cpuid-edx", "0"}, "not both"},
    {"unknown_syntax", {"--syntax", "masm"}, "--syntax takes intel or att"},
    {"syntax_in_capitals", {"--syntax", "ATT"}, "not ATT"},
    {"empty_syntax", {"--syntax="}, "--syntax takes intel or att"},
};

INSTANTIATE_TEST_SUITE_P(Options, SteppingRefuses, ::testing::ValuesIn(refusedCases), caseName);

TEST(SteppingOptions, TheLargest32BitValueIsTaken) {
  auto outcome = stepProbe({"--cpuid-edx", "4294967295"}, "");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("-> FFFF_FFFF (replaced for this run)"), std::string::npos)
      << outcome.out;
}

// A learner's change that does not compile: the view says so with the
// compiler's message and steps nothing (no older binary of the program).
TEST(SteppingBuild, AFailedBuildStopsTheViewWithTheBuildsMessages) {
  namespace fs = std::filesystem;
  const fs::path tree = fs::path(::testing::TempDir()) / "step-failed-build";
  fs::remove_all(tree);
  fs::create_directories(tree);
  for (const auto& entry : fs::directory_iterator(SOURCE_DIR)) {
    const auto name = entry.path().filename();
    if (name != "build" && name != ".git")
      fs::copy(entry.path(), tree / name, fs::copy_options::recursive);
  }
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
  EXPECT_EQ(outcome.out.find("stepped under gdb"), std::string::npos) << outcome.out;
  fs::remove_all(tree);
}

// The view shows text by the collection's one rule: every byte a message box
// shows as it is, the view shows as it is; where a box shows U+FFFD (a
// control character), the view writes the byte as an escape. All 256 bytes,
// against the one table.
TEST(SteppingText, EveryByteIsShownByTheCollectionsOneRule) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex, expected = "\"";
  for (int b = 0; b < 256; ++b) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
    char utf8[3];
    const std::string shown(utf8, windows1252::shownAsUtf8(static_cast<unsigned char>(b), utf8));
    if (shown != "\xEF\xBF\xBD")
      expected += shown;
    else if (b == 0)
      expected += "\\0";
    else if (b == '\r')
      expected += "\\r";
    else if (b == '\n')
      expected += "\\n";
    else
      expected += std::string("\\x") + digits[b >> 4] + digits[b & 15];
  }
  expected += "\"\n";
  process::Options options;
  options.arguments = {"shown", hex};
  auto outcome = process::run(std::string(SOURCE_DIR) + "/scripts/step_view.py", options);
  ASSERT_TRUE(outcome.exited) << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, expected);
}

TEST(SteppingOptions, AnUnknownProgramIsRefusedWithItsUsage) {
  process::Options options;
  options.arguments = {"not_a_program"};
  auto outcome = process::run(std::string(SOURCE_DIR) + "/scripts/step.sh", options);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_NE(outcome.out.find("usage: scripts/step.sh"), std::string::npos) << outcome.out;
}

}  // namespace
