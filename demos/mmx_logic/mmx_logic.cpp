// mmx_logic: the bitwise MMX instructions PAND, POR, PXOR and PANDN on 64-bit
// values, each step shown in the debug window as a written sum: first operand
// with the operation's name, second operand, a rule, the result.
//
// The running value lives in MM0 from one inline-assembly statement to the
// next; the debug-window lines in between leave it alone (debugLine saves and
// restores the x87/MMX state). The compiler itself never uses MMX registers.
// No EMMS: the MMX state stays in use until the process ends.
#include <windows.h>

#include <cstdint>

#include "diag/debug_window.h"
#include "diag/line_buffer.h"
#include "probe/mmx_supported.h"
#include "runtime/program_frame.h"

// Every digit is 0 or 1, so the values read like bit patterns.
static std::uint64_t num1 = 0x1011010111001011;
static std::uint64_t num2 = 0x0000000000000000;
static std::uint64_t konst1 = 0x1111000001010110;

// The three value labels are nine characters long, so every value starts in
// column 10 and the rule's hyphens stand under the value's 19 characters.
static constexpr HeaderedText heading{"ANTES:"};
static constexpr HeaderedText num1Label{"num1   = "};
static constexpr HeaderedText num2Label{"num2   = "};
static constexpr HeaderedText konst1Label{"konst1 = "};
static constexpr HeaderedText andName{"  and"};
static constexpr HeaderedText orName{"  or"};
static constexpr HeaderedText xorName{"  xor"};
static constexpr HeaderedText andNotName{"  not+and"};
static constexpr HeaderedText rule{"         -------------------"};
static constexpr HeaderedText blockEnd{"\r\n\r\n"};
static constexpr HeaderedText lastLineEnd{"\r\n"};

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();
  clear();

  debugLine(heading.text);
  debugLine(num1Label.text, &num1);
  debugLine(num2Label.text, &num2);
  debugLine(konst1Label.text, &konst1, blockEnd.text);

  if (!mmxSupported()) {
    MessageBoxA(nullptr, mmxMissingText, cpuidResultCaption, MB_OK | MB_ICONERROR);
    ExitProcess(0);
  }

  // The "memory" clobbers keep every statement in its place among the calls.
  // AND: MM0 = num1 AND konst1.
  asm volatile("movq %0, %%mm0" : : "m"(num1) : "memory");
  asm volatile("pand %0, %%mm0" : : "m"(konst1) : "memory");
  debugLine(num1Label.text, &num1, andName.text);
  debugLine(konst1Label.text, &konst1);
  debugLine(rule.text);
  asm volatile("movq %%mm0, %0" : "=m"(num2) : : "memory");
  debugLine(num2Label.text, &num2, blockEnd.text);

  // OR: MM0 still holds the AND result, which num2 shows.
  asm volatile("por %0, %%mm0" : : "m"(num1) : "memory");
  debugLine(num2Label.text, &num2, orName.text);
  debugLine(num1Label.text, &num1);
  debugLine(rule.text);
  asm volatile("movq %%mm0, %0" : "=m"(num2) : : "memory");
  debugLine(num2Label.text, &num2, blockEnd.text);

  // XOR: on the OR result.
  asm volatile("pxor %0, %%mm0" : : "m"(konst1) : "memory");
  debugLine(num2Label.text, &num2, xorName.text);
  debugLine(konst1Label.text, &konst1);
  debugLine(rule.text);
  asm volatile("movq %%mm0, %0" : "=m"(num2) : : "memory");
  debugLine(num2Label.text, &num2, blockEnd.text);

  // AND-NOT: MM0 = (NOT num1) AND konst1; the destination is the inverted one.
  asm volatile("movq %0, %%mm0" : : "m"(num1) : "memory");
  asm volatile("pandn %0, %%mm0" : : "m"(konst1) : "memory");
  debugLine(num1Label.text, &num1, andNotName.text);
  debugLine(konst1Label.text, &konst1);
  debugLine(rule.text);
  asm volatile("movq %%mm0, %0" : "=m"(num2) : : "memory");
  debugLine(num2Label.text, &num2, lastLineEnd.text);

  ExitProcess(0);
}
