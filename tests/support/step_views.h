// What the stepping view shows of each program on the three builds, for the
// tests that read a view: the Linux step tests (step_e2e_test), the Wine
// suite's views of the x64 build, and the x86 stage's views of the x86 build
// (step_x86_view_test). One table of the lines that must agree on every
// build: the MMX results, CPUID's bit, the copy's bytes, the program frame
// and the raise, the service calls one per step. Each line holds fragments
// that must stand on one line (tests/support/shows_in_order.h); an
// instruction's text is written as the Linux x86-64 build writes it and
// turned into the build's own by asWritten.
#pragma once

#include <string>
#include <vector>

namespace step_views {

using Lines = std::vector<std::vector<std::string>>;

enum class Build { Linux, WindowsX64, WindowsX86 };

// The view's first line names the platform's interface.
inline std::string header(Build build) {
  return build == Build::Linux ? "stepped through ptrace: the instructions it exists to show"
                               : "stepped through the Windows Debug API: the instructions it "
                                 "exists to show";
}

inline void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A fragment as the build writes it. The 32-bit build names the same places
// by its 32-bit registers and its data by absolute address: "QWORD PTR
// [num1]" is "QWORD PTR ds:[num1]" there, "[rsi+0x8]" is "[esi+0x8]", "RCX =
// 6" is "ECX = 6". The x64 build writes what Linux writes.
inline std::string asWritten(std::string text, Build build) {
  if (build != Build::WindowsX86) return text;
  for (const char* name : {"num1", "num2", "konst1", "konst2", "konst3"})
    replaceAll(text, std::string("PTR [") + name + "]", std::string("PTR ds:[") + name + "]");
  replaceAll(text, "[rsi", "[esi");
  replaceAll(text, "[rdi", "[edi");
  replaceAll(text, "RCX = ", "ECX = ");
  return text;
}

inline Lines forBuild(const Lines& lines, Build build) {
  Lines written;
  for (const auto& line : lines) {
    written.emplace_back();
    for (const auto& fragment : line) written.back().push_back(asWritten(fragment, build));
  }
  return written;
}

inline Lines joined(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

inline const std::vector<std::string> endsWithZero = {"ended with exit code 0"};

// CPUID with a processor's answer given for the run: --cpu core-i7-6500u.
inline const Lines cpuidOfCoreI7 = {
    {"cpuid", "EAX = 0000_0001 (leaf 1)",
     "EDX 0000_0000 -> BFEB_FBFF (the answer of an Intel Core i7-6500U, given for this run)"},
    {"EDX bit 23, MMX technology: 1 -> mmxSupported() answers true: MMX is there"}};

// --cpu pentium-p54c: a real processor without MMX.
inline const Lines cpuidOfPentium = {
    {"cpuid",
     "EDX 0000_0000 -> 0000_01BF (the answer of an Intel Pentium (P54C), given for this "
     "run)"},
    {"EDX bit 23, MMX technology: 0 -> mmxSupported() answers false: no MMX"}};

// mmx_logic after CPUID: every load of MM0, every operation with its memory
// operand, every store into num2.
inline const Lines mmxLogic = {
    {"movq mm0,QWORD PTR [num1]", "num1 = 1011_0101_1100_1011", "-> 1011_0101_1100_1011"},
    {"pand mm0,QWORD PTR [konst1]", "konst1 = 1111_0000_0101_0110",
     "MM0 1011_0101_1100_1011 -> 1011_0000_0100_0010", "(MM0 = MM0 AND source)"},
    {"movq QWORD PTR [num2],mm0", "num2 0000_0000_0000_0000 -> 1011_0000_0100_0010"},
    {"por mm0,QWORD PTR [num1]", "MM0 1011_0000_0100_0010 -> 1011_0101_1100_1011"},
    {"movq QWORD PTR [num2],mm0", "-> 1011_0101_1100_1011"},
    {"pxor mm0,QWORD PTR [konst1]", "MM0 1011_0101_1100_1011 -> 0100_0101_1001_1101"},
    {"movq QWORD PTR [num2],mm0", "-> 0100_0101_1001_1101"},
    {"movq mm0,QWORD PTR [num1]", "MM0 0100_0101_1001_1101 -> 1011_0101_1100_1011"},
    {"pandn mm0,QWORD PTR [konst1]", "MM0 1011_0101_1100_1011 -> 0100_0000_0001_0100"},
    {"movq QWORD PTR [num2],mm0", "num2 0100_0101_1001_1101 -> 0100_0000_0001_0100"},
    endsWithZero};

inline const Lines mmxArith = {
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
    endsWithZero};

// block_copy: 38 bytes, the NUL included, as 2 blocks of two 8-byte loads and
// two 8-byte stores, then 6 single bytes.
inline const Lines blockCopy = {
    {"copyBlocks(source = phrase, destination = destinationBuffer, count = 38): 2 blocks of 16 "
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
     "RCX = 6: 6 single bytes, ascending, phrase + 32 -> destinationBuffer + 32: \"gitud\\0\""},
    {"the 38 bytes at destinationBuffer: \"Esta frase tiene 38 bytes de longitud\\0\"; the next 8 "
     "bytes: 00 00 00 00 00 00 00 00"},
    endsWithZero};

// block_copy's first block in the AT&T syntax, where the operands are
// registers: a base with its offset, and the string move.
inline const Lines blockCopyAtt = {{"block 1 of 2"},
                                   {"movq (%rsi),%xmm0", "phrase: \"Esta fra\""},
                                   {"movq 0x8(%rsi),%xmm1", "phrase + 8: \"se tiene\""},
                                   {"movq %xmm0,(%rdi)", "-> \"Esta fra\""},
                                   {"movq %xmm1,0x8(%rdi)", "-> \"se tiene\""},
                                   {"rep movsb", "RCX = 6: 6 single bytes"},
                                   endsWithZero};

// msg_proc: the call of showBox with its three parameters, the return
// address it pushes, MessageBoxA's four, its box and its answer. Where each
// parameter travels is the build's own (below).
inline const Lines procedureCall = {
    {"call showBox", "the parameters, by"},
    {"text in", "(messageText) \"Hola programadores TOV\""},
    {"caption in", "(messageCaption) \"Mi función estatica\""},
    {"style in", "= 0x0"},
    {"the return address", "was pushed"},
    {"in showBox:"},
    {"MessageBoxA's parameters: hWnd in", "= 0x0, lpText in",
     "\"Hola programadores TOV\", lpCaption in", "\"Mi función estatica\", uType in", "= 0x0"},
    {"the box was closed: MessageBoxA returned 1 in EAX"},
    {"back in WinMain"},
    endsWithZero};

// frame_demo: the frame's five words heading the chain; the raise three calls
// down, found through the chain; the stack back at the frame; the one box.
inline const Lines programFrame = {
    {"installProgramFrame(): the program frame, five words on WinMain's stack at 0x"},
    {"handler", "(programFrameHandler("},
    {"context", "(programContext)"},
    {"savedFrameBase", "(in WinMain's frame)"},
    {"resume", "(reportUnhandledFailure())"},
    {"the handler chain's head (", "-> 0x", "(in WinMain's frame): the frame heads the chain"},
    {"raiseFailure(code = 3), called by initLineBuffer <- buildLine <- prepareMessage <- runSteps "
     "<- WinMain"},
    {"the chain: the record at", "(in WinMain's frame)", "(programFrameHandler(",
     "the program frame, where the raise ends"},
    {"at reportUnhandledFailure:",
     "(the body's frame base again); abandoned, never returned to: "
     "initLineBuffer, buildLine, prepareMessage, runSteps"},
    {"the chain's head is", "again: the frame was unlinked"},
    {"step 1: MessageBoxA"},
    {"step 2: ExitProcess"},
    endsWithZero};

// The registry programs: every service call, one per step, in order.
inline Lines serviceSteps(const std::vector<std::string>& services) {
  Lines lines;
  for (std::size_t step = 0; step < services.size(); ++step)
    lines.push_back({"step " + std::to_string(step + 1) + ": " + services[step]});
  lines.push_back(endsWithZero);
  return lines;
}

inline const std::vector<std::string> regEditServices = {
    "SHRegCreateUSKeyA",   "lstrlenA",        "SHRegWriteUSValueA", "lstrlenA",
    "SHRegWriteUSValueA",  "lstrlenA",        "SHRegWriteUSValueA", "MessageBoxA",
    "SHRegDeleteUSValueA", "SHRegCloseUSKey", "MessageBoxA",        "SHDeleteKeyA",
    "MessageBoxA",         "ExitProcess"};
inline const std::vector<std::string> regQueryServices = {"SHRegOpenUSKeyA", "SHRegQueryUSValueA",
                                                          "SHRegCloseUSKey", "wsprintfA",
                                                          "MessageBoxA",     "ExitProcess"};
inline const std::vector<std::string> regGetServices = {"SHRegGetUSValueA", "wsprintfA",
                                                        "MessageBoxA", "ExitProcess"};

}  // namespace step_views
