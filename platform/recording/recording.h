// The recording stand-in: the Windows services (and the processor's CPUID) as
// the tests see them. Every call is recorded in order with its arguments,
// texts as their exact bytes, and answered as the test scripted it.
// ExitProcess returns control to the test that started the program.
//
// Nothing here allocates while a program runs: the log and the bytes of its
// texts live in storage reserved once, shared with child processes so that a
// program can also run in a fresh process of its own (runProgramFresh).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

// One recorded argument: a number, a text (its bytes without the NUL), or an
// address that is not read as a text (output buffers, handle variables).
struct Value {
  enum class Kind { Number, Text, Address, NullText };
  Kind kind;
  std::uint64_t number;   // Number and Address
  std::string_view text;  // Text: a view into the recording's own storage
};

struct Call {
  std::string_view service;
  std::size_t argumentCount;
  Value arguments[8];
};

// How the recorded services answer. A test edits it before the run; reset()
// restores the defaults: a processor with MMX and SSE2, and every box
// dismissed with OK.
struct Script {
  std::uint32_t cpuidFeatureFlags;
  int messageBoxAnswer;
  // Called inside MessageBoxA after the call is recorded, for tests that need
  // to act while a box is shown. Empty by default.
  std::function<void()> whileBoxShown;
};

// Clears the log and restores the default script.
void reset();
Script& script();
// The calls recorded since reset(), in order.
std::vector<Call> calls();

struct RunResult {
  bool exited;    // the program ended with ExitProcess
  UINT exitCode;  // its code
  int signal;     // runProgramFresh only: the signal that ended the process, or 0
  // The x87 tag word when ExitProcess was called: 0xFFFF while every register
  // is empty, as at a process start. Any MMX instruction but EMMS marks all
  // eight registers in use (0x0000), so it tells whether MMX code ran.
  std::uint16_t x87TagWordAtExit;
};

// Runs the program's WinMain in this process until it calls ExitProcess. The
// program's static data is shared by every run in the process.
RunResult runProgram();

// Runs the program's WinMain in a child process forked for the run, so that
// its static data and its x87 unit start as at a process start, and a fault
// ends only the child. The calls it made are recorded here as with runProgram; effects of
// the script's hooks on this process's memory are not.
RunResult runProgramFresh();

// Records a call from a stand-in defined outside this file (window, registry).
Call& record(std::string_view service);
void addNumber(Call& call, std::uint64_t value);
void addText(Call& call, const char* text);  // null is recorded as NullText
void addBytes(Call& call, const void* bytes, std::size_t count);
void addAddress(Call& call, const void* address);

}  // namespace recording
