// The stepping view of the 32-bit Windows build (scripts/step.sh --windows-x86),
// as it ran in the x86 guest: scripts/x86_test.sh runs the view there for
// msg_proc, mmx_arith and block_copy, and then this test on what each printed
// (STEP_X86_VIEWS names the folder of step-<program>.log files; mmx_arith ran
// with --cpu core-i7-6500u). Every line
// must show what the 32-bit build does: the program frame linked through fs:0,
// the parameters in their stack slots, the call, the callee's frame and the
// stdcall return; the MMX and block-copy values as on Linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/shows_in_order.h"

namespace {

using step_lines::showsInOrder;

// A line's expected change of ESP: the line that holds `fragment` shows
// "ESP 0x... -> 0x..." with after - before = `change`.
struct StackChange {
  // Matched as a plain substring anywhere in the line; it need not be unique, as the first line
  // that holds it and also shows a change of ESP is the one judged.
  const char* fragment;
  // In bytes: negative when the stack grows (a push, a call), positive when space is given back (a
  // return).
  long change;
};

// What one program's view must show. The name picks the log file to read as well as labelling the
// case, so it has to be the program's own name.
struct X86StepCase {
  const char* name;
  // Groups of fragments in the order the program runs, passed unchanged to showsInOrder. The order
  // matters: the same store to num2 stands three times in the arithmetic case, each time with
  // another value.
  std::vector<std::vector<std::string>> lines;
  // Empty when a case makes no claim about ESP. The order here is free, since the search for each
  // entry starts again at the top of the view.
  std::vector<StackChange> stack;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const X86StepCase& c, std::ostream* os) {
  *os << c.name;
}

// Closes the list of each case. It and frameLinked must stay defined above the cases: objects in
// one source file are initialised in order of definition, and the cases copy both while they are
// being built.
const std::vector<std::string> rule = {"ended with exit code 0"};

// Every program links its frame first: the record heads the thread's chain
// at fs:0, ahead of the record the system put there.
const std::vector<std::vector<std::string>> frameLinked = {
    {"linkProgramFrame(frame = 0x", "called by WinMain@16 + "},
    {"mov edx,DWORD PTR fs:0x0", "fs:0, the head of the thread's handler chain, = 0x"},
    {"mov fs:0x0,eax", "fs:0 0x"},
    {"the program frame, five words on WinMain@16's stack at 0x"},
    {"handler", "(programFrameHandler@16)"},
    {"resume", "(reportUnhandledFailure)"},
    {"the handler chain from fs:0: the record at 0x",
     "(handler programFrameHandler@16) -> the "
     "record at 0x",
     "0xFFFFFFFF, the end"}};

std::vector<std::vector<std::string>> afterTheFrame(std::vector<std::vector<std::string>> lines) {
  // A copy, so that the shared list stays as it is for the next case.
  auto all = frameLinked;
  all.insert(all.end(), lines.begin(), lines.end());
  return all;
}

// The same parameter has three offsets. The style is stored at [ESP+8]; the call pushes 4 bytes,
// so showBox finds it at [ESP+12]; push ebp adds 4 more, and with EBP set there it is read at
// [EBP+16], 0x10. The 16 bytes MessageBoxA takes off are its four parameters of 4 bytes, which
// showBox reserves again at once.
const X86StepCase procedure = {
    "msg_proc",
    afterTheFrame({
        {"mov DWORD PTR [esp+0x8],0x0", "[ESP+8] at 0x", "showBox's style = 0x0"},
        {"mov DWORD PTR [esp+0x4],OFFSET messageCaption", "[ESP+4] at 0x", "showBox's caption = 0x",
         "(messageCaption) \"Mi función estatica\""},
        {"mov DWORD PTR [esp],OFFSET messageText", "[ESP] at 0x", "showBox's text = 0x",
         "(messageText) \"Hola programadores TOV\""},
        {"call showBox", "the return address 0x", "(WinMain@16 + ", "was pushed"},
        {"above it the parameters: text [ESP+4] = 0x", "caption [ESP+8] = 0x",
         "style [ESP+12] = 0x0"},
        {"in showBox:"},
        {"push ebp", "[ESP] at 0x", "the caller's frame base saved"},
        {"mov ebp,esp", "EBP marks showBox's frame"},
        {"mov eax,DWORD PTR [ebp+0x10]", "from [EBP+16], showBox's style"},
        {"mov eax,DWORD PTR [ebp+0xc]", "(messageCaption)", "from [EBP+12], showBox's caption"},
        {"mov eax,DWORD PTR [ebp+0x8]", "(messageText)", "from [EBP+8], showBox's text"},
        {"call DWORD PTR ds:[MessageBoxA]", "hWnd [ESP] = 0x0",
         "lpText [ESP+4] \"Hola programadores TOV\"", "lpCaption [ESP+8] \"Mi función estatica\"",
         "uType [ESP+12] = 0x0"},
        {"the box: caption \"Mi función estatica\", text \"Hola programadores TOV\"",
         "answered with OK"},
        {"MessageBoxA returned 1 in EAX", "stdcall, MessageBoxA took its 16 bytes of parameters"},
        {"sub esp,0x10", "the 16 bytes the stdcall return took off are reserved again"},
        {"leave", "showBox's frame is given back"},
        {"ret", "the return address was popped"},
        {"back in WinMain", "the caller owns their space (cdecl)"},
        rule,
    }),
    {{"call showBox", -4},
     {"the caller's frame base saved", -4},
     {"MessageBoxA returned 1 in EAX", 16},
     {"reserved again", -16},
     {"the return address was popped", 4}}};

// psubq works on the whole quadword, but no word borrows here: 1122-1, 3344-3, 5566-5, 7799-7.
// pmuludq multiplies only the low 32 bits: 5561_7792 * 2 = AAC2_EF24, and the upper half 1121_3341
// is dropped from the result.
const X86StepCase arith = {
    "mmx_arith",
    afterTheFrame({
        {"cpuid", "EAX = 0000_0001 (leaf 1)",
         "-> BFEB_FBFF (the answer of an Intel Core i7-6500U, given for this run)"},
        {"EDX bit 23, MMX technology: 1 -> mmxSupported() answers true: MMX is there"},
        {"movq mm0,QWORD PTR ds:[num1]", "num1 = 1122_3344_5566_7788", "-> 1122_3344_5566_7788"},
        {"paddq mm0,QWORD PTR ds:[konst1]", "konst1 = 0000_0000_0000_0011",
         "MM0 1122_3344_5566_7788 -> 1122_3344_5566_7799"},
        {"movq QWORD PTR ds:[num2],mm0", "num2 0000_0000_0000_0000 -> 1122_3344_5566_7799"},
        {"psubq mm0,QWORD PTR ds:[konst2]", "konst2 = 0001_0003_0005_0007",
         "MM0 1122_3344_5566_7799 -> 1121_3341_5561_7792"},
        {"movq QWORD PTR ds:[num2],mm0", "-> 1121_3341_5561_7792"},
        {"pmuludq mm0,QWORD PTR ds:[konst3]", "konst3 = 0000_0000_0000_0002",
         "MM0 1121_3341_5561_7792 -> 0000_0000_AAC2_EF24"},
        {"movq QWORD PTR ds:[num2],mm0", "num2 1121_3341_5561_7792 -> 0000_0000_AAC2_EF24"},
        rule,
    }),
    {}};

// 38 = 2 * 16 + 6, the closing zero included, so the second half of block 2 lands at offset 16 + 8
// = 24 and the single bytes start at 32. The register value reads backwards against the text
// because the first byte, 'E' = 45, is the lowest.
const X86StepCase blockCopy = {
    "block_copy",
    afterTheFrame({
        {"a box: caption \"ANTES de copiar...\"", "Destino:  ''''\""},
        {"copyBlocks(source = phrase, destination = destinationBuffer, count = 38): 2 blocks of "
         "16 bytes, then 6 single bytes"},
        {"on the stack above the return address: source [ESP+4], destination [ESP+8], count "
         "[ESP+12]"},
        {"block 1 of 2"},
        {"movq xmm0,QWORD PTR [esi]", "phrase: \"Esta fra\"", "-> 6172_6620_6174_7345"},
        {"movq xmm1,QWORD PTR [esi+0x8]", "phrase + 8: \"se tiene\""},
        {"movq QWORD PTR [edi],xmm0",
         "destinationBuffer: \"\\0\\0\\0\\0\\0\\0\\0\\0\" -> "
         "\"Esta fra\""},
        {"movq QWORD PTR [edi+0x8],xmm1", "destinationBuffer + 8:", "-> \"se tiene\""},
        {"block 2 of 2"},
        {"movq QWORD PTR [edi+0x8],xmm1", "destinationBuffer + 24:", "-> \"s de lon\""},
        {"rep movsb",
         "ECX = 6: 6 single bytes, ascending, phrase + 32 -> destinationBuffer + 32: "
         "\"gitud\\0\""},
        {"after the copy, the 38 bytes at destinationBuffer: \"Esta frase tiene 38 bytes de "
         "longitud\\0\""},
        {"a box: caption \"DESPUËS de copiar...\"",
         "Destino:  ''Esta frase tiene 38 bytes de "
         "longitud''"},
        rule,
    }),
    {}};

// Gives an empty string when the variable is unset, the file cannot be opened or the file is
// empty; the test tells the first of these apart by checking the variable beforehand.
std::string viewOf(const std::string& program) {
  const char* folder = std::getenv("STEP_X86_VIEWS");
  if (folder == nullptr) return {};
  std::ifstream in(std::string(folder) + "/step-" + program + ".log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The change of ESP a line shows, "ESP 0x61fe30 -> 0x61fe2c": -4.
bool espChangeOf(const std::string& line, long& change) {
  // Compiled once, as this runs for many lines. Only lower-case hex digits match, and the first
  // pair in the line counts.
  static const std::regex shown("ESP 0x([0-9a-f]+) -> 0x([0-9a-f]+)");
  std::smatch match;
  // The caller's value is left untouched when there is no match.
  if (!std::regex_search(line, match, shown)) return false;
  // Both addresses are signed before the subtraction, so a growing stack gives a negative number
  // instead of wrapping round.
  change = std::stol(match[2].str(), nullptr, 16) - std::stol(match[1].str(), nullptr, 16);
  return true;
}

class SteppingX86 : public ::testing::TestWithParam<X86StepCase> {};

TEST_P(SteppingX86, ShowsWhatThe32BitBuildDoes) {
  const X86StepCase& c = GetParam();
  // An unset variable is a failure, not a skip. Stopping here also keeps a null pointer out of the
  // message of the next assertion.
  ASSERT_NE(std::getenv("STEP_X86_VIEWS"), nullptr)
      << "run by scripts/x86_test.sh, which sets STEP_X86_VIEWS to the folder of the views";
  const std::string view = viewOf(c.name);
  ASSERT_FALSE(view.empty()) << "no view of " << c.name << " in " << std::getenv("STEP_X86_VIEWS");
  EXPECT_TRUE(showsInOrder(view, c.lines));
  for (const auto& expected : c.stack) {
    bool found = false;
    // A fresh stream for each entry, so one found late in the view does not hide another that
    // comes earlier.
    std::istringstream lines(view);
    for (std::string line; std::getline(lines, line);) {
      long change = 0;
      // A line with the fragment but no change of ESP is passed over, because the same words may
      // appear in an explanation as well as in the step itself.
      if (line.find(expected.fragment) == std::string::npos || !espChangeOf(line, change)) continue;
      found = true;
      EXPECT_EQ(change, expected.change) << line;
      // Only the first such line is judged; later ones may show other changes.
      break;
    }
    // Without this, an entry whose line is absent would pass without any comparison.
    EXPECT_TRUE(found) << "no line holding [" << expected.fragment << "] with ESP's change";
  }
  // This text anywhere in the view fails the case, even when all the expected lines were found.
  EXPECT_EQ(view.find("step: "), std::string::npos) << view;
}

// Each program is a test of its own, so a failed assertion in one leaves the others to run.
INSTANTIATE_TEST_SUITE_P(Programs, SteppingX86, ::testing::Values(procedure, arith, blockCopy),
                         caseName);

}  // namespace
