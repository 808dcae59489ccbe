// mmx_arith: 64-bit addition, subtraction and unsigned 32x32->64
// multiplication in an MMX register (PADDQ, PSUBQ, PMULUDQ), each result shown
// in the debug window.
//
// The running value lives in MM0 from the load of num1 to the end; it is
// never reloaded from num2, and the debug-window lines in between leave it
// alone (debugLine saves and restores the x87/MMX state). The compiler itself
// never uses MMX registers. No EMMS: the MMX state stays as the
// multiplication left it.
//
// The three operations are the SSE2 forms on MMX registers, while the check
// before them asks for MMX only: on a processor with MMX but without SSE2 the
// first of them is an invalid instruction and the process ends the
// platform's way.
#include <windows.h>

#include <cstdint>

#include "diag/debug_window.h"
#include "diag/line_buffer.h"
#include "probe/mmx_supported.h"
#include "runtime/program_frame.h"

static std::uint64_t num1 = 0x1122334455667788;
static std::uint64_t num2 = 0;
static std::uint64_t konst1 = 0x0000000000000011;
static std::uint64_t konst2 = 0x0001000300050007;
static std::uint64_t konst3 = 0x0000000000000002;

// The labels keep their trailing blank, so the values do not share a column.
static constexpr HeaderedText heading{"ANTES:"};
static constexpr HeaderedText num1Label{"num1 = "};
static constexpr HeaderedText num2Label{"num2 = "};
static constexpr HeaderedText konst1Label{"konst1 = "};
static constexpr HeaderedText konst2Label{"konst2 = "};
static constexpr HeaderedText konst3Label{"konst3 = "};
static constexpr HeaderedText sumHeading{"DESPUES DE LA SUMA: (num2 = num1 + konst1)"};
static constexpr HeaderedText differenceHeading{"DESPUES DE LA RESTA: (num2 = num2 - konst2)"};
static constexpr HeaderedText productHeading{
    "DESPUES DE LA MULTIPLICACION: (num2 = num2 * konst3)"};
static constexpr HeaderedText separator{"----------------------------------------------------\r\n"};
static constexpr HeaderedText emptyLine{"\r\n"};

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();
  clear();

  debugLine(heading.text);
  debugLine(num1Label.text, &num1);
  debugLine(num2Label.text, &num2);
  debugLine(konst1Label.text, &konst1);
  debugLine(konst2Label.text, &konst2);
  debugLine(konst3Label.text, &konst3, emptyLine.text);

  if (!mmxSupported()) {
    MessageBoxA(nullptr, mmxMissingText, cpuidResultCaption, MB_OK | MB_ICONERROR);
    ExitProcess(0);
  }

  // The "memory" clobbers keep every statement in its place among the calls.
  asm volatile("movq %0, %%mm0" : : "m"(num1) : "memory");

  // One 64-bit addition; a carry out of bit 63 is dropped.
  asm volatile("paddq %0, %%mm0" : : "m"(konst1) : "memory");
  asm volatile("movq %%mm0, %0" : "=m"(num2) : : "memory");
  debugLine(sumHeading.text);
  debugLine(num2Label.text, &num2, emptyLine.text);

  // One 64-bit subtraction of konst2 from the running value (equal to num2).
  asm volatile("psubq %0, %%mm0" : : "m"(konst2) : "memory");
  asm volatile("movq %%mm0, %0" : "=m"(num2) : : "memory");
  debugLine(differenceHeading.text);
  debugLine(num2Label.text, &num2, emptyLine.text);

  // The low 32 bits of each operand, unsigned, into a 64-bit product.
  asm volatile("pmuludq %0, %%mm0" : : "m"(konst3) : "memory");
  asm volatile("movq %%mm0, %0" : "=m"(num2) : : "memory");
  debugLine(productHeading.text);
  debugLine(num2Label.text, &num2, emptyLine.text);

  debugLine(separator.text);

  ExitProcess(0);
}
