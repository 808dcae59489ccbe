// What the stepping view asks of the platform's own debugging interface: the
// one seam between the view (the same on every build) and the platform.
//
// A debugger is itself a low-level technique worth showing, and each back end
// is written to be read as one: a breakpoint is one byte (int3, 0xCC) written
// over the first byte of an instruction, a single step is one flag (TF, bit 8
// of the flags), and the registers come from the thread's saved context.
//
//   back_end_linux.cpp    Linux: ptrace (PTRACE_TRACEME before exec,
//                         PTRACE_SINGLESTEP, PTRACE_GETREGS, PTRACE_GETFPREGS)
//   back_end_windows.cpp  Windows: the Debug API (CreateProcessA with
//                         DEBUG_ONLY_THIS_PROCESS, WaitForDebugEvent and
//                         ContinueDebugEvent, Get/SetThreadContext)
//
// Both keep their breakpoints in breakpoints.h, the same on every platform:
// a back end only reads and writes the bytes of the program's code.
//
// tools/step/CMakeLists.txt chooses the back end of a build, once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace step {

using Address = std::uint64_t;

// The general registers, as the thread's saved context holds them. A 32-bit
// program's are the low halves (EAX in ax) and r8-r15 stay 0.
struct Registers {
  std::uint64_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, sp = 0;
  std::uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  std::uint64_t ip = 0, flags = 0;
};

// The x87, MMX and SSE registers as the FXSAVE instruction writes them (512
// bytes), the form both platforms hand them over in: Linux's
// user_fpregs_struct, Windows' CONTEXT.FltSave (x64) and
// CONTEXT.ExtendedRegisters (x86). The view reads MM0 and the XMM registers'
// low halves from it (fxsave.h).
using FxsaveImage = std::array<std::uint8_t, 512>;

// How the program is started.
struct Start {
  std::string path;                    // the program file
  std::vector<std::string> arguments;  // after its name (the programs take none)
  bool terminalInput = false;          // Linux: false makes standard input empty (/dev/null),
                                       // so that every message box answers itself. On Windows
                                       // the boxes are windows: the learner answers them
  std::vector<std::pair<std::string, std::string>> environment;  // added to the view's own
};

// Why the program stopped, or that it ended.
struct Stop {
  enum Kind { Breakpoint, Stepped, Ended };
  explicit Stop(Kind why = Ended) : kind(why) {}
  Kind kind;
  // When it ended: by exit (exitCode) or else by a signal or an unhandled
  // exception (what, in words: "signal SIGSEGV").
  bool exited = false;
  int exitCode = 0;
  std::string what;
};

// A program run under the platform's debugging interface, stopped before its
// first instruction of its own. The program never outlives the view: if the
// view ends (at its end, by Ctrl-C, by a signal, or by a failure), the program
// is ended with it.
class Debuggee {
 public:
  virtual ~Debuggee() = default;

  // Where the program file's first byte was loaded: a listing's imageBase
  // moves by the difference (a position-independent program lies elsewhere).
  virtual Address loadAddress() = 0;

  // A breakpoint: the instruction's first byte replaced by int3 (0xCC), kept
  // until cleared. Reading memory gives back the bytes the program has there.
  virtual void setBreakpoint(Address address) = 0;
  virtual void clearBreakpoint(Address address) = 0;

  // Lets the program run until it reaches a breakpoint (the instruction
  // there not yet run, the instruction pointer at its address) or ends.
  // Signals or exceptions the program gets on the way are its own: they are
  // passed on to it, as if no debugger were there.
  virtual Stop resume() = 0;
  // Runs exactly one instruction (the one under a breakpoint too), by the
  // trap flag: Stepped, or Ended when it ended the program.
  virtual Stop singleStep() = 0;

  // The program's memory; throws std::runtime_error when it cannot be read.
  virtual std::vector<std::uint8_t> readMemory(Address address, std::size_t size) = 0;
  virtual Registers registers() = 0;
  virtual void setRegisters(const Registers& registers) = 0;
  virtual FxsaveImage fxsave() = 0;

  // The thread information block of the thread that stopped: on Windows its
  // TEB, whose first word heads the thread's chain of exception handler
  // records (on 32-bit Windows a program reads and writes it as fs:0).
  // Empty where the platform keeps no such block for the program (Linux).
  virtual std::optional<Address> threadBlock() = 0;

  // In the view's header line: "stepped through ptrace".
  virtual std::string interfaceName() const = 0;
};

// Starts the program under this build's back end; throws std::runtime_error
// with the reason when it cannot.
std::unique_ptr<Debuggee> startProgram(const Start& start);

// The folder step itself lies in: the programs, their listings and
// step-processors.txt lie beside it.
std::string stepFolder();

}  // namespace step
