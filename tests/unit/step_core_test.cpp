// The stepping view's core on its own, in-process: how it reads a number, its
// command line and its processors; how it writes values, texts and its lines;
// how it reads objdump's text; the listing, and whether a listing is its
// program's; the bytes its breakpoints replace. No program runs here (tests/e2e/step_test.cpp runs
// them).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/windows_1252.h"
#include "tests/support/case_names.h"
#include "tests/support/files.h"
#include "tools/step/breakpoints.h"
#include "tools/step/fxsave.h"
#include "tools/step/instruction_text.h"
#include "tools/step/lines.h"
#include "tools/step/listing.h"
#include "tools/step/notation.h"
#include "tools/step/options.h"
#include "tools/step/sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace step;

// ---- numbers as a learner writes them ----

struct NumberCase {
  const char* label;
  const char* text;
  std::optional<std::uint64_t> value;
};

// googletest finds this overload by the argument's type and calls it when it describes a
// parameter, so a failure shows the quoted text that was parsed. The quotes make blanks visible,
// as in " 1" against "1 ".
void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << "\"" << c.text << "\"";
}

// The fixture has no state of its own. It ties the TEST_P body to the table, so the name here, in
// TEST_P and in INSTANTIATE_TEST_SUITE_P must stay the same.
class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, AreDecimalOrHexadecimalGroupedBySingleUnderscores) {
  // Both sides are optionals, so a refusal (nullopt) can't pass for a parsed zero: "0" must give
  // 0, while "" and "00" must give nothing.
  EXPECT_EQ(parseNumber(GetParam().text), GetParam().value);
}

// The pairs mark the borders of the notation. 18446744073709551615 is 2^64 - 1 and is taken; one
// more is refused instead of wrapping to 0. Leading zeros are refused in decimal ("08") but
// allowed after 0x ("0x0080_0000"). An underscore counts as a separator between two digits, so one
// at either end, after the prefix or doubled is refused.
const NumberCase numberCases[] = {
    {"zero", "0", 0},
    {"hexadecimal_grouped", "0x0080_0000", 0x800000},
    {"hexadecimal_capital_x", "0X800000", 0x800000},
    {"decimal", "8388608", 8388608},
    {"decimal_grouped", "8_388_608", 8388608},
    {"hexadecimal_upper_and_lower_digits", "0xBfEb_fBfF", 0xBFEBFBFF},
    {"hexadecimal_zero", "0x0", 0},
    {"largest", "0xFFFF_FFFF_FFFF_FFFF", UINT64_MAX},
    {"largest_decimal", "18446744073709551615", UINT64_MAX},
    {"empty", "", std::nullopt},
    {"decimal_leading_zeros", "0010", std::nullopt},
    {"decimal_leading_zero", "08", std::nullopt},
    {"two_zeros", "00", std::nullopt},
    {"prefix_alone", "0x", std::nullopt},
    {"capital_prefix_alone", "0X", std::nullopt},
    {"underscore_after_prefix", "0x_80", std::nullopt},
    {"underscore_last", "0x80_", std::nullopt},
    {"underscore_first", "_1", std::nullopt},
    {"two_underscores", "1__0", std::nullopt},
    {"negative", "-1", std::nullopt},
    {"plus_sign", "+1", std::nullopt},
    {"letters", "abc", std::nullopt},
    {"hexadecimal_digits_without_prefix", "80A", std::nullopt},
    {"blank_before", " 1", std::nullopt},
    {"blank_after", "1 ", std::nullopt},
    {"not_a_hexadecimal_digit", "0x1g", std::nullopt},
    {"past_64_bits", "18446744073709551616", std::nullopt},
    {"past_64_bits_hexadecimal", "0x1_0000_0000_0000_0000", std::nullopt},
};

// The last argument turns each case into a test name. googletest requires such names to be unique
// within the suite and made of letters, digits and underscores, and the labels keep to that.
INSTANTIATE_TEST_SUITE_P(Step, Numbers, ::testing::ValuesIn(numberCases), caseName);

// ---- the command line ----

struct CommandLine {
  const char* label;
  // The words after the program's own name: the stepping view's argv[0] is not among them, so a
  // lone "mmx_arith" is already the program to step.
  std::vector<std::string> arguments;
  const char* says;  // "" when it is taken
};

void PrintTo(const CommandLine& c, std::ostream* os) {
  *os << c.label;
}

class Command : public ::testing::TestWithParam<CommandLine> {};

// The one body serves both outcomes. A command line that is taken must also leave the error empty;
// a refused one must contain the expected piece of the message, so the wording around that piece
// can change without breaking the case.
TEST_P(Command, IsTakenOrRefusedWithItsReason) {
  const CommandLine& c = GetParam();
  Options options;
  std::string error;
  const bool taken = parseOptions(c.arguments, options, error);
  // An empty text can't serve as an expected reason, because find("") succeeds in any string. That
  // is why it can stand for "taken" here.
  if (*c.says == '\0') {
    EXPECT_TRUE(taken) << error;
    EXPECT_EQ(error, "");
  } else {
    EXPECT_FALSE(taken);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// An option's value may follow as the next word or after an equals sign, and both forms appear
// here. --help is taken without a program. 0x1_0000_0000 and 4294967296 are the same number, 2^32,
// the first that no longer fits in EDX. An empty value counts as a wrong value, and an option at
// the very end counts as one without a value.
const CommandLine commandLines[] = {
    {"program_alone", {"mmx_arith"}, ""},
    {"every_option",
     {"--interactive", "--syntax", "att", "--cpu", "core-i7-6500u", "msg_proc"},
     ""},
    {"options_with_equals", {"--syntax=intel", "--cpuid-edx=0x0080_0000", "mmx_probe"}, ""},
    {"a_path", {"build/linux/bin/block_copy"}, ""},
    {"a_windows_path", {"C:\\lowlevel\\frame_demo.exe"}, ""},
    {"help", {"--help"}, ""},
    {"no_program", {"--interactive"}, "name the program to step"},
    {"unknown_program", {"not_a_program"}, "no program named \"not_a_program\"; the programs: "},
    {"unknown_program_at_a_path", {"bin/not_a_program"}, "no program named \"bin/not_a_program\""},
    {"two_programs", {"mmx_arith", "mmx_logic"}, "one program at a time"},
    {"unknown_option", {"--no-such-option", "mmx_arith"}, "no option --no-such-option"},
    {"unknown_syntax", {"--syntax", "masm", "mmx_arith"}, "--syntax takes intel or att"},
    {"syntax_in_capitals", {"--syntax", "ATT", "mmx_arith"}, "not \"ATT\""},
    {"empty_syntax", {"--syntax=", "mmx_arith"}, "--syntax takes intel or att"},
    {"syntax_without_value", {"mmx_arith", "--syntax"}, "--syntax takes a value"},
    {"both_answers", {"--cpu", "core-i7-6500u", "--cpuid-edx", "0", "mmx_probe"}, "not both"},
    {"empty_processor", {"--cpu", "", "mmx_probe"}, "--cpu takes the name of a processor"},
    {"edx_past_32_bits",
     {"--cpuid-edx", "0x1_0000_0000", "mmx_probe"},
     "--cpuid-edx takes a 32-bit number (0 to 0xFFFF_FFFF)"},
    {"edx_decimal_past_32_bits",
     {"--cpuid-edx", "4294967296", "mmx_probe"},
     "takes a 32-bit number"},
    {"edx_leading_zero",
     {"--cpuid-edx", "08", "mmx_probe"},
     "decimal without leading zeros (8388608), or hexadecimal after 0x or 0X"},
    {"edx_empty", {"--cpuid-edx", "", "mmx_probe"}, "takes a 32-bit number"},
};

INSTANTIATE_TEST_SUITE_P(Step, Command, ::testing::ValuesIn(commandLines), caseName);

// The table above checks acceptance and messages; this test checks what parseOptions stores. The
// number arrives as text with a capital prefix and is kept as the value 0x800000.
TEST(Command, KeepsWhatItWasGiven) {
  Options options;
  std::string error;
  // Without a successful parse the fields below would mean nothing, so the test stops here and
  // prints the parser's reason.
  ASSERT_TRUE(
      parseOptions({"--interactive", "--syntax", "att", "--cpuid-edx", "0X800000", "bin/mmx_probe"},
                   options, error))
      << error;
  EXPECT_TRUE(options.interactive);
  EXPECT_EQ(options.syntax, Syntax::Att);
  EXPECT_EQ(options.cpuidEdx, 0x800000u);
  // The path stays as it was typed. The bare name is worked out separately by programNameOf, which
  // drops the directories.
  EXPECT_EQ(options.program, "bin/mmx_probe");
  EXPECT_EQ(programNameOf(options.program), "mmx_probe");
  // On Linux std::filesystem doesn't treat a backslash as a separator, so this expectation would
  // fail there if the name came from fs::path alone. The .exe ending goes too.
  EXPECT_EQ(programNameOf("C:\\demos\\mmx_probe.exe"), "mmx_probe");
}

// ---- the named processors ----

TEST(Processors, TheShippedFileNamesRealAnswersOneWithMmxOneWithout) {
  std::vector<Processor> processors;
  std::string error;
  // The test reads the file in the source tree, not a copy of its text, so an edit to that file
  // has to be matched by the values below.
  ASSERT_TRUE(parseProcessors(files::read(fs::path(SOURCE_DIR) / "tools/step/step-processors.txt"),
                              processors, error))
      << error;
  // An ASSERT, because the indexing below would run past the end of a shorter vector.
  ASSERT_EQ(processors.size(), 2u);
  EXPECT_EQ(processors[0].name, "core-i7-6500u");
  EXPECT_EQ(processors[0].eax, 0x000406E3u);
  EXPECT_EQ(processors[0].edx, 0xBFEBFBFFu);
  EXPECT_EQ(processors[0].inWords, "an Intel Core i7-6500U");
  EXPECT_EQ(processors[1].name, "pentium-p54c");
  EXPECT_EQ(processors[1].eax, 0x0000052Cu);
  EXPECT_EQ(processors[1].edx, 0x000001BFu);
  // The shift binds before the &, so this takes bit 23 alone. 0x1BF has no bit set above bit 8,
  // hence 0; in 0xBFEBFBFF the same bit is 1.
  EXPECT_EQ(processors[1].edx >> 23 & 1, 0u) << "an original Pentium has no MMX";
}

TEST(Processors, ALineThatIsNotNameEaxEdxWordsIsRefused) {
  std::vector<Processor> processors;
  std::string error;
  // The comment and the blank line are skipped but still counted, so the broken line is number 4,
  // as an editor shows it. It fails on "08", which the number rules above refuse for its leading
  // zero.
  EXPECT_FALSE(parseProcessors("# a comment\n\nfine 0x1 0x2 a fine one\nbroken 0x1 08 words\n",
                               processors, error));
  EXPECT_EQ(error, "line 4 is not NAME EAX EDX WORDS");
  // All three leading fields are valid here, so what is refused is the absence of the words.
  EXPECT_FALSE(parseProcessors("wordless 0x1 0x2\n", processors, error));
}

// ---- how the view writes values and texts ----

TEST(Notation, ValuesInGroupsOfFour) {
  // The width defaults to 16 digits, filled with zeros on the left. The 8 passed further down
  // gives the 32-bit form, used for values such as EDX.
  EXPECT_EQ(grouped(0x1122334455667788), "1122_3344_5566_7788");
  EXPECT_EQ(grouped(0), "0000_0000_0000_0000");
  EXPECT_EQ(grouped(0xBFEBFBFF, 8), "BFEB_FBFF");
  EXPECT_EQ(hex(0x55555555529e), "0x55555555529e");
  EXPECT_EQ(hexUpper(0x40), "0x40");
  EXPECT_EQ(counted(1, "single byte"), "1 single byte");
  EXPECT_EQ(counted(6, "single byte"), "6 single bytes");
  // Zero takes the plural; the singular is for exactly 1.
  EXPECT_EQ(counted(0, "block"), "0 blocks");
}

TEST(Notation, TheSecondColumnBeginsAfter36Characters) {
  // Two blanks of indent and the instruction are padded to 36 characters, and one blank follows,
  // so the second text starts at the 38th. An empty instruction therefore gives 37 blanks.
  EXPECT_EQ(column("cpuid", "EAX"), "  cpuid                              EAX");
  EXPECT_EQ(column("", "x"), std::string(37, ' ') + "x");
  // A longer instruction pushes its column on, one blank after it.
  const std::string longer(40, 'i');
  // The indent and 40 letters make 42 characters, already past 36. No padding is left, but the
  // separating blank is still written.
  EXPECT_EQ(column(longer, "x"), "  " + longer + " x");
}

// Every byte a message box shows as it is, the view shows as it is; where a
// box shows U+FFFD (a control character), the view writes the byte as an
// escape. All 256 bytes, against the one table.
TEST(Notation, EveryByteIsShownByTheCollectionsOneRule) {
  static const char digits[] = "0123456789ABCDEF";
  std::string bytes, expected = "\"";
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int b = 0; b < 256; ++b) {
    bytes += static_cast<char>(b);
    // Three bytes hold the longest UTF-8 form of a Windows-1252 character, such as the euro sign.
    // No terminator is needed, since the string is built from the returned length.
    char utf8[3];
    const std::string shown(utf8, windows1252::shownAsUtf8(static_cast<unsigned char>(b), utf8));
    // These three bytes are U+FFFD in UTF-8, the sign that the byte has no character to show. NUL,
    // CR and LF then get short escapes, and the others two capital hexadecimal digits: 0x1F
    // becomes \x1F from 1F >> 4 = 1 and 1F & 15 = 15.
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
  // One comparison covers all 256 bytes in order, so a byte that affected how its neighbour is
  // written would show up as well.
  EXPECT_EQ(shownText(bytes), expected + "\"");
}

// ---- the view's lines, as the program pages show them ----

struct LineCase {
  const char* label;
  // The line as the library wrote it. It is built while the table is initialized, before any test
  // runs, so the test body has two finished strings to compare.
  std::string made;
  std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.label;
}

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, AreWrittenAsThePagesShowThem) {
  EXPECT_EQ(GetParam().made, GetParam().expected);
}

// Defined ahead of the table because objects of one file are initialized in the order of their
// definitions, and the table passes this processor's address to cpuidLine during its own
// initialization.
const Processor skylake{"core-i7-6500u", 0x000406E3, 0xBFEBFBFF, "an Intel Core i7-6500U"};

// The values are passed in, not computed by the line: paddb of 11 and FF is 110 in hexadecimal, so
// with the carry dropped the low byte is 10. Registers are little-endian: "se tiene" starts with
// 's' (73), which ends up as the lowest byte of 656E_6569_7420_6573. A count of 38 is 2 * 16 + 6,
// and 17 is 16 + 1. Texts holding \0 are built with an explicit length, since a plain literal
// would end at the first one.
const LineCase lineCases[] = {
    {"mmx_load",
     mmxLoadLine("movq mm0,QWORD PTR [num1]", "num1", 0x1122334455667788, 0, 0x1122334455667788),
     "  movq mm0,QWORD PTR [num1]          num1 = 1122_3344_5566_7788   MM0 0000_0000_0000_0000 -> "
     "1122_3344_5566_7788"},
    {"mmx_operation",
     mmxOperationLine("paddq mm0,QWORD PTR [konst1]", "paddq", "konst1", 0x11, 0x1122334455667788,
                      0x1122334455667799),
     "  paddq mm0,QWORD PTR [konst1]       konst1 = 0000_0000_0000_0011   MM0 1122_3344_5566_7788 "
     "-> 1122_3344_5566_7799   (MM0 = MM0 + source, one 64-bit addition)"},
    {"mmx_operation_a_learner_put_there",
     mmxOperationLine("paddb mm0,QWORD PTR [konst1]", "paddb", "konst1", 0x11, 0xFF, 0x10),
     "  paddb mm0,QWORD PTR [konst1]       konst1 = 0000_0000_0000_0011   MM0 0000_0000_0000_00FF "
     "-> 0000_0000_0000_0010   (eight 8-bit additions, no carry between bytes)"},
    {"mmx_operation_without_a_meaning",
     mmxOperationLine("pavgb mm0,QWORD PTR [konst1]", "pavgb", "konst1", 1, 2, 3),
     "  pavgb mm0,QWORD PTR [konst1]       konst1 = 0000_0000_0000_0001   MM0 0000_0000_0000_0002 "
     "-> 0000_0000_0000_0003"},
    {"mmx_store",
     mmxStoreLine("movq QWORD PTR [num2],mm0", 0x1122334455667799, "num2", 0, 0x1122334455667799),
     "  movq QWORD PTR [num2],mm0          MM0 = 1122_3344_5566_7799   num2 0000_0000_0000_0000 -> "
     "1122_3344_5566_7799"},
    {"cpuid_of_a_named_processor", cpuidLine("cpuid", 1, 0, 0xBFEBFBFF, &skylake, false),
     "  cpuid                              EAX = 0000_0001 (leaf 1)   EDX 0000_0000 -> BFEB_FBFF "
     "(the answer of an Intel Core i7-6500U, given for this run)"},
    {"cpuid_replaced", cpuidLine("cpuid", 1, 0, 0xFF7FFFFF, nullptr, true),
     "  cpuid                              EAX = 0000_0001 (leaf 1)   EDX 0000_0000 -> FF7F_FFFF "
     "(replaced for this run)"},
    // The processor's own answer, not given for the run, is shown bare (a
    // Pentium's here, the fixed answer of tools/step/step-processors.txt).
    {"cpuid_of_the_processor_it_runs_on", cpuidLine("cpuid", 1, 0, 0x000001BF, nullptr, false),
     "  cpuid                              EAX = 0000_0001 (leaf 1)   EDX 0000_0000 -> 0000_01BF"},
    {"mmx_there", mmxSupportedLine(0xBFEBFBFF, 0x800000, true),
     std::string(37, ' ') +
         "EDX bit 23, MMX technology: 1 -> mmxSupported() answers true: MMX is there"},
    {"no_mmx", mmxSupportedLine(0xFF7FFFFF, 0x800000, false),
     std::string(37, ' ') +
         "EDX bit 23, MMX technology: 0 -> mmxSupported() answers false: no MMX"},
    {"sse2_tested", mmxSupportedLine(0x800000, 0x4000000, false),
     std::string(37, ' ') + "EDX bit 26, SSE2: 0 -> mmxSupported() answers false: no SSE2"},
    {"two_bits_tested", mmxSupportedLine(0x800000, 0x800400, true),
     std::string(37, ' ') +
         "EDX bit 10, a reserved bit: 0; EDX bit 23, MMX technology: 1 -> mmxSupported() answers "
         "true"},
    {"bits_not_read", mmxSupportedLine(0, std::nullopt, false),
     std::string(37, ' ') +
         "mmxSupported() answers false (which bits it tests is not read from its code)"},
    {"copy_entry", copyEntryLine("phrase", "destinationBuffer", 38),
     "  copyBlocks(source = phrase, destination = destinationBuffer, count = 38): 2 blocks of 16 "
     "bytes, then 6 single bytes"},
    {"copy_entry_one_each", copyEntryLine("phrase", "destinationBuffer", 17),
     "  copyBlocks(source = phrase, destination = destinationBuffer, count = 17): 1 block of 16 "
     "bytes, then 1 single byte"},
    {"copy_block", copyBlockLine(1, 2), "  block 1 of 2"},
    {"copy_load",
     copyLoadLine("movq xmm1,QWORD PTR [rsi+0x8]", "phrase + 8", "se tiene", 1, 0,
                  0x656E656974206573),
     "  movq xmm1,QWORD PTR [rsi+0x8]      phrase + 8: \"se tiene\"   XMM1 low half "
     "0000_0000_0000_0000 -> 656E_6569_7420_6573"},
    {"copy_store",
     copyStoreLine("movq QWORD PTR [rdi],xmm0", 0, 0x6172662061747345, "destinationBuffer",
                   std::string(8, '\0'), "Esta fra"),
     "  movq QWORD PTR [rdi],xmm0          XMM0 low half = 6172_6620_6174_7345   "
     "destinationBuffer: "
     "\"\\0\\0\\0\\0\\0\\0\\0\\0\" -> \"Esta fra\""},
    {"copy_tail",
     copyTailLine("rep movsb", "RCX", 6, "phrase + 32", "destinationBuffer + 32",
                  std::string("gitud\0", 6)),
     "  rep movsb                          RCX = 6: 6 single bytes, ascending, phrase + 32 -> "
     "destinationBuffer + 32: \"gitud\\0\""},
    {"copy_result",
     copyResultLine(38, "destinationBuffer",
                    std::string("Esta frase tiene 38 bytes de longitud\0", 38),
                    std::string("\0\0\0\0\0\0\0\xFF", 8)),
     "  after the copy, the 38 bytes at destinationBuffer: \"Esta frase tiene 38 bytes de "
     "longitud\\0\"; the next 8 bytes: 00 00 00 00 00 00 00 FF"},
};

INSTANTIATE_TEST_SUITE_P(Step, Lines, ::testing::ValuesIn(lineCases), caseName);

// ---- the bit mmxSupported tests, read from its code ----

struct MaskCase {
  const char* label;
  std::vector<std::string> code;
  // The mask of the bits tested, or nothing when the code fits no known pattern. mmxSupportedLine
  // takes the same kind of optional and then says that the bits are not read.
  std::optional<std::uint32_t> mask;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.label;
}

class TestedBit : public ::testing::TestWithParam<MaskCase> {};

// testedMask gets the instructions as objdump writes them, in Intel syntax and with their column
// padding, so the cases keep that spacing.
TEST_P(TestedBit, IsReadFromTheRoutinesCode) {
  EXPECT_EQ(testedMask(GetParam().code), GetParam().mask);
}

// A shift right by n followed by "and 1" tests bit n: 0x17 is 23, and 1 << 23 is 0x800000; 0x1a is
// 26, giving 0x4000000. A shift by 31 needs no "and", because bit 31 is the one bit left. ah is
// bits 8 to 15 of eax, so its mask moves up by 8: 0x80 becomes 0x8000. A mask applied to ecx is
// not taken as a test of the flags.
const MaskCase maskCases[] = {
    {"shift_then_and",
     {"sub    rsp,0x8", "call   12f0 <cpuidFeatureFlags()>", "add    rsp,0x8", "shr    eax,0x17",
      "and    eax,0x1", "ret"},
     0x800000},
    {"test_with_a_mask",
     {"call   12f0 <cpuidFeatureFlags()>", "test   eax,0x800000", "setne  al"},
     0x800000},
    {"bit_test", {"bt     edx,0x17", "setb   al"}, 0x800000},
    {"sse2_by_shift", {"shr    eax,0x1a", "and    eax,0x1"}, 0x4000000},
    {"decimal_mask", {"and    eax,8388608"}, 0x800000},
    {"high_byte", {"test   ah,0x80"}, 0x8000},
    {"shift_by_31_alone", {"shr    eax,0x1f"}, 0x80000000},
    {"something_else", {"mov    eax,0x1", "ret"}, std::nullopt},
    {"another_register", {"and    ecx,0x800000"}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Step, TestedBit, ::testing::ValuesIn(maskCases), caseName);

// ---- objdump's text as the view shows it ----

struct TextCase {
  const char* label;
  // The instruction with objdump's padding and, for an rip-relative operand, its trailing "#
  // address <name>", which is where the name comes from when no listing is given.
  const char* objdump;
  Syntax syntax;
  const char* shown;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.label;
}

class InstructionText : public ::testing::TestWithParam<TextCase> {};

TEST_P(InstructionText, IsObjdumpsWithTheProgramsNames) {
  EXPECT_EQ(viewText(GetParam().objdump, GetParam().syntax), GetParam().shown);
}

// In Intel syntax the name replaces what stands in the brackets; in AT&T syntax it replaces the
// displacement, and (%rip) stays. A call loses its address and parameter list. The three spellings
// of the string move all become "rep movsb". When the comment names a place inside a symbol, as in
// <phrase+0x8>, the operand stays as it was and just the comment goes.
const TextCase textCases[] = {
    {"rip_relative_intel", "paddq  mm0,QWORD PTR [rip+0x7e2e]        # a290 <konst1>",
     Syntax::Intel, "paddq mm0,QWORD PTR [konst1]"},
    {"rip_relative_store_intel", "movq   QWORD PTR [rip+0x9edf],mm0        # c348 <num2>",
     Syntax::Intel, "movq QWORD PTR [num2],mm0"},
    {"rip_relative_att", "paddq  0x7e2e(%rip),%mm0        # a290 <konst1>", Syntax::Att,
     "paddq konst1(%rip),%mm0"},
    {"rip_relative_store_att", "movq   %mm0,0x9edf(%rip)        # c348 <num2>", Syntax::Att,
     "movq %mm0,num2(%rip)"},
    {"base_and_offset_intel", "movq   xmm1,QWORD PTR [rsi+0x8]", Syntax::Intel,
     "movq xmm1,QWORD PTR [rsi+0x8]"},
    {"base_and_offset_att", "movq   0x8(%rsi),%xmm1", Syntax::Att, "movq 0x8(%rsi),%xmm1"},
    {"string_move_intel", "rep movs BYTE PTR es:[rdi],BYTE PTR ds:[rsi]", Syntax::Intel,
     "rep movsb"},
    {"string_move_att", "rep movsb %ds:(%rsi),%es:(%rdi)", Syntax::Att, "rep movsb"},
    {"string_move_32_bits", "rep movs BYTE PTR es:[edi],BYTE PTR ds:[esi]", Syntax::Intel,
     "rep movsb"},
    {"call_by_name", "call   12b0 <showBox(char const*, char const*, unsigned int)>", Syntax::Intel,
     "call showBox"},
    {"call_of_a_c_routine", "call   1420 <MessageBoxA>", Syntax::Att, "call MessageBoxA"},
    {"register_operands", "mov    rbp,rsp", Syntax::Intel, "mov rbp,rsp"},
    {"no_operands", "cpuid", Syntax::Intel, "cpuid"},
    {"offset_into_a_name_kept", "lea    rax,[rip+0x10]        # 4018 <phrase+0x8>", Syntax::Intel,
     "lea rax,[rip+0x10]"},
};

INSTANTIATE_TEST_SUITE_P(Step, InstructionText, ::testing::ValuesIn(textCases), caseName);

// 32-bit x86 has no rip-relative operands, and these lines carry no "# address <name>" to take a
// name from. viewText looks the absolute address up in the listing passed as its third argument.
TEST(InstructionText, AThirtyTwoBitProgramsAbsoluteAddressesByTheirNames) {
  std::string error;
  // Numbers in these records are hexadecimal without a prefix. The hash is 64 hexadecimal digits
  // because the parser refuses a shorter one; its value plays no part in this test.
  const Listing listing = Listing::parse(
      "listing 1\nprogram msg_proc.exe\nbuild Windows x86\ncode 10 " + std::string(64, 'a') +
          "\nimage-base 400000\nimport 4071a8 MessageBoxA\ndata 404044 14 messageCaption\n",
      error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(viewText("call   DWORD PTR ds:0x4071a8", Syntax::Intel, &listing),
            "call DWORD PTR ds:[MessageBoxA]");
  // 0x404048 is 4 past messageCaption at 0x404044 and inside its 0x14 bytes, so it is written as
  // the name and an offset.
  EXPECT_EQ(viewText("movq   mm0,QWORD PTR ds:0x404048", Syntax::Intel, &listing),
            "movq mm0,QWORD PTR ds:[messageCaption + 4]");
}

TEST(InstructionText, OperandsAndTheAddressesTheyName) {
  // operandsOf drops the padding and the trailing comment, then splits at the comma between
  // operands.
  const Operands load = operandsOf("movq   mm0,QWORD PTR [rip+0x2d6d]        # 5010 <num1>");
  EXPECT_EQ(load.mnemonic, "movq");
  // The parentheses keep the preprocessor from taking the comma inside the braces as one between
  // arguments of EXPECT_EQ.
  EXPECT_EQ(load.operands, (std::vector<std::string>{"mm0", "QWORD PTR [rip+0x2d6d]"}));
  // Here the prefix belongs to the mnemonic, unlike Instruction::mnemonic(), which gives "rep" for
  // such a line in the listing test below.
  EXPECT_EQ(operandsOf("rep movs BYTE PTR es:[rdi],BYTE PTR ds:[rsi]").mnemonic, "rep movs");
  EXPECT_TRUE(operandsOf("ret").operands.empty());

  // One field serves both widths of a register: si is read for rsi, and bp for ebp in the 32-bit
  // instruction below.
  Registers registers;
  registers.si = 0x7000;
  registers.bp = 0x9000;
  registers.ax = 3;
  Instruction instruction;
  instruction.address = 0x1000;
  // The next address is set by hand because rip-relative operands count from it. 0x1008 + 0x2d6d
  // is 0x3d75, the address objdump's own comment gives.
  instruction.next = 0x1008;
  // rip as an operand: the address of the next instruction.
  instruction.intel = "paddq  mm0,QWORD PTR [rip+0x2d6d]        # 3d75 <konst1>";
  EXPECT_EQ(memoryOperandAddress(instruction, registers), 0x1008u + 0x2d6d);
  instruction.intel = "lea    rax,[rip+0xffffffffffffffa4]";
  // The displacement is -0x5c as 64-bit two's complement. The unsigned sum wraps round to 0xfac,
  // an address before the instruction.
  EXPECT_EQ(memoryOperandAddress(instruction, registers), 0x1008u + 0xffffffffffffffa4);
  instruction.intel = "movq   xmm1,QWORD PTR [rsi+0x8]";
  EXPECT_EQ(memoryOperandAddress(instruction, registers), 0x7008u);
  instruction.intel = "mov    eax,DWORD PTR [ebp-0x8]";
  EXPECT_EQ(memoryOperandAddress(instruction, registers), 0x8ff8u);
  instruction.intel = "mov    edx,DWORD PTR [rsi+rax*8+0x10]";
  // Base, scaled index and displacement together: 0x7000 + 3 * 8 + 0x10 = 0x7028.
  EXPECT_EQ(memoryOperandAddress(instruction, registers), 0x7000u + 24 + 0x10);
  instruction.intel = "movq   mm0,QWORD PTR ds:0x404058";
  EXPECT_EQ(memoryOperandAddress(instruction, registers), 0x404058u);
  instruction.intel = "mov    rbp,rsp";
  // An instruction without a memory operand gives nothing, which stays distinct from an operand at
  // address 0.
  EXPECT_EQ(memoryOperandAddress(instruction, registers), std::nullopt);
}

// ---- MM0 and the XMM registers from the FXSAVE image ----

TEST(Fxsave, MmZeroIsPhysicalRegisterZeroWhereverTheStackTopIs) {
  FxsaveImage image{};
  // The eight register slots begin at byte 32 of the image, 16 bytes each. The high digit of a
  // filled byte is its slot and the low digit its place in the slot, so a wrong result shows which
  // slot was read.
  for (int slot = 0; slot < 8; ++slot)
    for (int byte = 0; byte < 16; ++byte) image[32 + 16 * slot + byte] = 0x10 * slot + byte;
  // TOP = 0: R0 is ST0, the first slot.
  EXPECT_EQ(mm0(image), 0x0706050403020100u);
  // TOP = 3 (bits 11-13 of the status word): R0 is ST5.
  image[3] = 3 << 3;
  // The slots are in stack order, and slot i holds physical register (TOP + i) mod 8. With TOP =
  // 3, register 0 is in slot 5, as 3 + 5 = 8, hence the bytes 50 to 57. TOP lies in bits 3 to 5 of
  // the status word's high byte, which is byte 3 of the image.
  EXPECT_EQ(mm0(image), 0x5756555453525150u);
  // The XMM registers begin at byte 160, 16 bytes each, so XMM1 is at 176. Its low eight bytes are
  // filled, lowest first, and so A7 ends up on top.
  for (int byte = 0; byte < 8; ++byte) image[160 + 16 + byte] = 0xA0 + byte;
  EXPECT_EQ(xmmLow(image, 1), 0xA7A6A5A4A3A2A1A0u);
}

// ---- breakpoints: the program's own byte under each int3 ----

// Sixteen bytes of a program's code at 0x1000 (0x10, 0x11, ...), reached as
// the back ends reach the real code: one byte read or written at a time.
struct Code {
  static constexpr Address base = 0x1000;
  std::array<std::uint8_t, 16> bytes;
  // Counts writes, so a test can tell a needless write from none even when the byte written equals
  // the one already there.
  int writes = 0;
  // Both functions hold the address of this object, so a Code must not be copied or moved: the
  // copy's breakpoints would still act on the first one's bytes. at() throws for an address
  // outside the sixteen bytes, including one below base, which becomes a huge index, so a stray
  // access fails the test.
  Breakpoints breakpoints{[this](Address at) { return bytes.at(at - base); },
                          [this](Address at, std::uint8_t byte) {
                            bytes.at(at - base) = byte;
                            ++writes;
                          }};

  Code() {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = 0x10 + i;
  }
  // Worked out from the address and not read from bytes, so it still gives the program's byte
  // where an int3 stands: 0x1003 gives 0x13.
  static std::uint8_t original(Address at) { return 0x10 + (at - base); }
};

TEST(Breakpoints, AnInt3ReplacesTheFirstByteUntilCleared) {
  Code code;
  code.breakpoints.set(0x1003);
  EXPECT_TRUE(code.breakpoints.has(0x1003));
  EXPECT_FALSE(code.breakpoints.has(0x1004));
  // 0xCC is the one-byte int3 instruction. The byte after it must stay as it was, since replacing
  // more would damage the next instruction when this one is a single byte long.
  EXPECT_EQ(code.bytes[3], 0xCC);
  EXPECT_EQ(code.bytes[4], 0x14);
  code.breakpoints.clear(0x1003);
  EXPECT_FALSE(code.breakpoints.has(0x1003));
  EXPECT_EQ(code.bytes[3], 0x13);
}

// Set a second time, the byte there is our own int3: the program's stays kept.
TEST(Breakpoints, SetTwiceKeepsTheProgramsByte) {
  Code code;
  code.breakpoints.set(0x1003);
  code.breakpoints.set(0x1003);
  EXPECT_EQ(code.writes, 1);
  // What a raw read of the memory would give, 0xCC. patchSavedBytes has to put back 0x13; had the
  // second set saved the byte again, it would put back 0xCC.
  std::array<std::uint8_t, 1> read = {code.bytes[3]};
  code.breakpoints.patchSavedBytes(0x1003, read.data(), read.size());
  EXPECT_EQ(read[0], 0x13);
  code.breakpoints.clear(0x1003);
  EXPECT_EQ(code.bytes[3], 0x13);
}

TEST(Breakpoints, WhereThereIsNoneNothingIsWritten) {
  Code code;
  code.breakpoints.set(0x1003);
  code.breakpoints.clear(0x1004);
  // lift reports whether there was a breakpoint to take out, so a caller knows whether a rearm has
  // to follow the step.
  EXPECT_FALSE(code.breakpoints.lift(0x1005));
  code.breakpoints.rearm(0x1005);
  EXPECT_EQ(code.writes, 1);
  code.breakpoints.clear(0x1003);
  code.breakpoints.clear(0x1003);
  code.breakpoints.rearm(0x1003);  // cleared: no int3 comes back
  // The first set and the first clear make the two writes. The second clear and the rearm find no
  // breakpoint and add none.
  EXPECT_EQ(code.writes, 2);
  EXPECT_EQ(code.bytes[3], 0x13);
}

// The step of the instruction under a breakpoint runs the program's byte; the
// breakpoint stays, and its int3 is back after the step.
TEST(Breakpoints, ASingleStepLiftsTheInt3AndRearmsIt) {
  Code code;
  code.breakpoints.set(0x1003);
  EXPECT_TRUE(code.breakpoints.lift(0x1003));
  EXPECT_EQ(code.bytes[3], 0x13);
  // Between lift and rearm the breakpoint is still known although its int3 is out of the code.
  // This is what lets rearm put it back without being told again.
  EXPECT_TRUE(code.breakpoints.has(0x1003));
  code.breakpoints.rearm(0x1003);
  EXPECT_EQ(code.bytes[3], 0xCC);
  // Clearing after a full cycle still restores 0x13, so rearm has not taken the byte it found, or
  // its own int3, as the saved one in a wrong way.
  code.breakpoints.clear(0x1003);
  EXPECT_EQ(code.bytes[3], 0x13);
}

// Reads of the program's memory over, beside and between two breakpoints (at
// 0x1002 and 0x1009): each gives the program's own bytes, and nothing is
// written outside what was read.
struct ReadCase {
  const char* label;
  Address address;
  std::size_t size;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.label;
}

class ReadWithBreakpoints : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadWithBreakpoints, GivesTheProgramsOwnBytes) {
  const ReadCase& read = GetParam();
  Code code;
  code.breakpoints.set(0x1002);
  code.breakpoints.set(0x1009);
  // What the platform gives, between two guard bytes.
  const std::uint8_t guard = 0xEE;
  // One byte more on each side of the read. For a size of 0 the buffer is just the two guards.
  std::vector<std::uint8_t> buffer(read.size + 2, guard);
  // Copied straight from the code, so an int3 within the range arrives as 0xCC, as it would in a
  // read of the running program's memory.
  for (std::size_t i = 0; i < read.size; ++i)
    buffer[1 + i] = code.bytes[read.address - Code::base + i];
  // The function gets the address of the first byte along with the buffer, since it needs both to
  // place a breakpoint: in a read from 0x1000, the one at 0x1002 is the third byte.
  code.breakpoints.patchSavedBytes(read.address, buffer.data() + 1, read.size);
  for (std::size_t i = 0; i < read.size; ++i)
    EXPECT_EQ(buffer[1 + i], Code::original(read.address + i))
        << "at 0x" << std::hex << read.address + i;
  // A breakpoint wrongly counted as just before or just after the range would overwrite one of the
  // guards.
  EXPECT_EQ(buffer.front(), guard);
  EXPECT_EQ(buffer.back(), guard);
}

// A range covers address up to, but not including, address + size. Seven bytes from 0x1003 end
// with 0x1009 and include that breakpoint; six end with 0x1008 and miss it. The empty read starts
// right at a breakpoint: a patch that ignored the size would write over the closing guard.
const ReadCase readCases[] = {
    {"all_sixteen_bytes", 0x1000, 16},       {"one_breakpoints_byte_alone", 0x1002, 1},
    {"starting_at_a_breakpoint", 0x1009, 7}, {"ending_at_a_breakpoint", 0x1003, 7},
    {"between_the_two", 0x1003, 6},          {"ending_just_before_one", 0x1000, 2},
    {"starting_just_after_one", 0x100A, 6},  {"nothing", 0x1002, 0},
};

INSTANTIATE_TEST_SUITE_P(Step, ReadWithBreakpoints, ::testing::ValuesIn(readCases), caseName);

// ---- SHA-256 ----

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits in the first block.
  EXPECT_EQ(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000000 bytes are exactly 15625 blocks of 64, so the padding and the length go into a block of
  // their own after many full ones.
  EXPECT_EQ(sha256(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// ---- the listing ----

const std::string sampleListing =
    "# a comment\n"
    "listing 1\n"
    "program block_copy\n"
    "build Linux x86-64\n"
    "code 3e9c 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
    "image-base 0\n"
    "objdump GNU objdump (GNU Binutils for Debian) 2.40\n"
    "function 1320 3a copyBlocks(void const*, void*, unsigned int)\n"
    "function 1400 30 initLineBuffer(unsigned int, void*)\n"
    "entry 1c50 801 MessageBoxA\n"
    "data 4080 27 phrase\n"
    "intel\n"
    "0000000000001320 <copyBlocks(void const*, void*, unsigned int)>:\n"
    "    1338:\tmovq   xmm0,QWORD PTR [rsi]\n"
    "    133c:\tmovq   xmm1,QWORD PTR [rsi+0x8]\n"
    "    1357:\trep movs BYTE PTR es:[rdi],BYTE PTR ds:[rsi]\n"
    "    1359:\tret\n"
    "0000000000001400 <initLineBuffer(unsigned int, void*)>:\n"
    "    142b:\tcall   1b80 <raiseFailure(unsigned int)>\n"
    "att\n"
    "0000000000001320 <copyBlocks(void const*, void*, unsigned int)>:\n"
    "    1338:\tmovq   (%rsi),%xmm0\n"
    "    133c:\tmovq   0x8(%rsi),%xmm1\n"
    "    1357:\trep movsb %ds:(%rsi),%es:(%rdi)\n"
    "    1359:\tret\n";

TEST(Listing, ReadsTheProgramsIdentityRoutinesDataAndBothTexts) {
  std::string error;
  Listing listing = Listing::parse(sampleListing, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(listing.program, "block_copy");
  EXPECT_EQ(listing.build, "Linux x86-64");
  EXPECT_EQ(listing.codeSize, 0x3e9cu);
  EXPECT_EQ(listing.objdump, "GNU objdump (GNU Binutils for Debian) 2.40");
  // A routine is found by its short name, although the record holds the name with its parameter
  // list.
  const Symbol* copy = listing.routine("copyBlocks");
  ASSERT_NE(copy, nullptr);
  // An "entry" record counts as a routine next to "function", but keeps its own kind.
  EXPECT_EQ(listing.routine("MessageBoxA")->kind, Symbol::Entry);
  EXPECT_EQ(listing.routine("phrase"), nullptr) << "data is no routine";
  const auto instructions = listing.instructionsOf(*copy);
  ASSERT_EQ(instructions.size(), 4u);
  EXPECT_EQ(instructions[1]->intel, "movq   xmm1,QWORD PTR [rsi+0x8]");
  // The two texts are separate sections of the listing. They come together in one Instruction by
  // their address, 133c here.
  EXPECT_EQ(instructions[1]->att, "movq   0x8(%rsi),%xmm1");
  // An instruction's end is the start of the one after it in the routine, 0x1338 to 0x133c.
  EXPECT_EQ(instructions[0]->next, 0x133cu);
  EXPECT_EQ(instructions[2]->mnemonic(), "rep");
  // The last instruction of a routine ends where the routine does.
  EXPECT_EQ(instructions[3]->next, 0x135au);
  // The last instruction again: the routine starts at 0x1400 and is 0x30 long, so it ends at
  // 0x1430.
  EXPECT_EQ(listing.instructionAt(0x142b)->next, 0x1430u);

  // Names as a debugger gives them: within a symbol's size only.
  EXPECT_EQ(listing.nameAt(0x4080), "phrase");
  EXPECT_EQ(listing.nameAt(0x4088), "phrase + 8");
  // The size is hexadecimal too: phrase covers 0x4080 to 0x40A6, and this is the first address
  // past it.
  EXPECT_EQ(listing.nameAt(0x4080 + 0x27), "");
  // Offsets in names are decimal: 0x1338 - 0x1320 is 0x18, written as 24.
  EXPECT_EQ(listing.nameAt(0x1338), "copyBlocks(void const*, void*, unsigned int) + 24");
  // A call that never returns is the last of its routine: the return
  // address lies past the routine, the call within it.
  EXPECT_EQ(listing.routineHolding(0x1430), nullptr);
  // The search goes by where an instruction ends: the call at 0x142b ends at 0x1430, exactly the
  // return address.
  ASSERT_NE(listing.instructionBefore(0x1430), nullptr);
  EXPECT_EQ(listing.routineHolding(listing.instructionBefore(0x1430)->address)->name,
            "initLineBuffer(unsigned int, void*)");
  // 0x1339 is inside the instruction at 0x1338, and none ends there, so there is no answer instead
  // of the nearest one.
  EXPECT_EQ(listing.instructionBefore(0x1339), nullptr);

  // Where the program was loaded, every address moves alike.
  listing.relocate(0x555555554000);
  // The load address is added to the listing's own: 0x555555554000 + 0x4088. Routines and the ends
  // of instructions move with it.
  EXPECT_EQ(listing.nameAt(0x555555558088), "phrase + 8");
  EXPECT_EQ(listing.routine("copyBlocks")->address, 0x555555555320u);
  EXPECT_EQ(listing.instructionAt(0x555555555338)->next, 0x55555555533cu);
}

struct BrokenListing {
  const char* label;
  std::string text;
  const char* says;
};

void PrintTo(const BrokenListing& c, std::ostream* os) {
  *os << c.label;
}

class ListingRefused : public ::testing::TestWithParam<BrokenListing> {};

TEST_P(ListingRefused, SayingWhatIsWrong) {
  std::string error;
  // The listing that parse returns is dropped, because a refusal is reported through the error
  // text.
  Listing::parse(GetParam().text, error);
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

const std::string identity =
    "listing 1\nprogram mmx_arith\nbuild Linux x86-64\ncode 10 " + std::string(64, 'f') + "\n";

const BrokenListing brokenListings[] = {
    {"empty", "", "it is empty"},
    {"another_file", "#!/bin/sh\necho hello\n", "line 2: not a listing of the stepping view"},
    {"another_version", "listing 2\n", "line 1: not a listing"},
    {"no_identity", "listing 1\nprogram mmx_arith\n", "does not name its program, its build"},
    {"short_hash", "listing 1\ncode 10 abc\n", "line 2: \"code\" takes the code's size"},
    {"unknown_record", identity + "colour blue\n", "line 5: no record \"colour\""},
    {"routine_without_size", identity + "function 1270 WinMain\n", "line 5: no size of function"},
    {"address_not_hexadecimal", identity + "data 12g4 8 num1\n",
     "line 5: \"data\" takes an address"},
};

INSTANTIATE_TEST_SUITE_P(Step, ListingRefused, ::testing::ValuesIn(brokenListings), caseName);

// What goes is the parameter list with anything after it, such as const, and the @16 ending that
// 32-bit Windows adds for the size of the arguments. A class qualifier stays: Viewer::text.
TEST(Listing, ShortNamesOfRoutines) {
  EXPECT_EQ(shortName("WinMain(HINSTANCE__*, HINSTANCE__*, char*, int)"), "WinMain");
  EXPECT_EQ(shortName("WinMain@16"), "WinMain");
  EXPECT_EQ(shortName("programFrameHandler(_EXCEPTION_RECORD*, void*, _CONTEXT*, void*)@16"),
            "programFrameHandler");
  EXPECT_EQ(shortName("reportUnhandledFailure()"), "reportUnhandledFailure");
  EXPECT_EQ(shortName("Viewer::text() const"), "Viewer::text");
  EXPECT_EQ(shortName("MessageBoxA"), "MessageBoxA");
}

// ---- whether a listing is its program's ----

// A program file of 32-bit Windows, reduced to what identifies it: the PE
// header and one section, .text, whose raw data is padded.
std::string peFile(const std::string& code, std::uint32_t virtualSize) {
  std::string file(0x100, '\0');
  // Writes a number little-endian in the given count of bytes, as the PE format stores its fields.
  auto put = [&](std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
  };
  file[0] = 'M', file[1] = 'Z';
  // The field at 0x3C holds the position of the PE header. The signature is given with a length of
  // 4 below, because a plain literal would end at its first \0.
  put(0x3C, 0x40, 4);
  file.replace(0x40, 4, std::string("PE\0\0", 4));
  put(0x40 + 6, 1, 2);   // one section
  put(0x40 + 20, 0, 2);  // no optional header
  // The signature and the file header take 24 bytes. With no optional header the section table
  // follows at once, at 0x58, and its one entry of 40 bytes ends at 0x80, where the raw data
  // begins.
  const std::size_t section = 0x40 + 24;
  file.replace(section, 5, ".text");
  put(section + 8, virtualSize, 4);
  put(section + 16, 0x40, 4);  // raw size, padded
  put(section + 20, 0x80, 4);  // raw data at
  // The code takes the start of the 0x40 raw bytes and the zeros after it are the padding, so a
  // reader that took the raw size would return more than the code.
  file.replace(0x80, code.size(), code);
  return file;
}

TEST(ProgramIdentity, TheCodeSectionOfAWindowsProgramIsWhatItHoldsInMemory) {
  std::string_view code;
  // The file has to stay in a variable while the result is used: codeSection hands back a view
  // into these bytes, not a copy.
  const std::string file = peFile("\x55\x89\xE5\xC3", 4);
  ASSERT_TRUE(codeSection(file, code));
  EXPECT_EQ(code, "\x55\x89\xE5\xC3");
  // Without a size in memory, the raw data's.
  const std::string unsized = peFile("\x55\x89\xE5\xC3", 0);
  ASSERT_TRUE(codeSection(unsized, code));
  EXPECT_EQ(code.size(), 0x40u);
  EXPECT_FALSE(codeSection("#!/bin/sh\n", code));
  // The ELF mark alone, without the rest of a header, must be refused. The literal is split
  // because E is a hexadecimal digit and would otherwise be read as part of the \x escape.
  EXPECT_FALSE(codeSection(std::string("\x7F"
                                       "ELF",
                                       4),
                           code));
}

// A built program and the listing the build wrote beside it belong
// together; a changed byte of code, another name or another build do not.
TEST(ProgramIdentity, AListingIsItsProgramsOnlyByNameBuildAndCode) {
  // This test needs the built program and its .lst file in PROGRAM_DIR. The expected messages
  // below name the Linux x86-64 build.
  const fs::path program = fs::path(PROGRAM_DIR) / "mmx_arith";
  std::string bytes = files::read(program);
  std::string error;
  const Listing listing = Listing::parse(files::read(program.string() + ".lst"), error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(mismatch(listing, "mmx_arith", bytes, STEP_BUILD), "");
  EXPECT_EQ(mismatch(listing, "mmx_logic", bytes, STEP_BUILD),
            "it was made for mmx_arith, not for mmx_logic");
  EXPECT_EQ(mismatch(listing, "mmx_arith", bytes, "Windows x64"),
            "it was made by the Linux x86-64 build, and this step steps the Windows x64 build's "
            "programs");
  std::string_view code;
  ASSERT_TRUE(codeSection(bytes, code));
  EXPECT_EQ(code.size(), listing.codeSize);
  // The view's start minus the file's start is the position of the code in the file; adding size -
  // 1 reaches its last byte. Flipping one bit leaves the name, build and size as they were, so the
  // contents alone must give the difference away.
  bytes[code.data() - bytes.data() + code.size() - 1] ^= 1;
  EXPECT_NE(mismatch(listing, "mmx_arith", bytes, STEP_BUILD).find("made from other code"),
            std::string::npos);
  EXPECT_EQ(mismatch(listing, "mmx_arith", "not a program", STEP_BUILD),
            "the program file has no code section (.text) to compare it with");
}

}  // namespace
