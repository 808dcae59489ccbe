// The recording stand-in: the Windows services (and the processor's CPUID) as
// the tests see them. Every call is recorded in order with its arguments,
// texts as their exact bytes, and answered as the test scripted it.
// ExitProcess returns control to the test that started the program.
//
// Nothing here allocates while a program runs: the log and the bytes of its
// texts live in storage reserved by reset().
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

// Clears the log, restores the default script and reserves the storage.
void reset();
Script& script();
const std::vector<Call>& calls();

struct RunResult {
  bool exited;    // the program ended with ExitProcess
  UINT exitCode;  // its code
};

// Runs the program's WinMain in-process until it calls ExitProcess.
RunResult runProgram();

// Records a call from a stand-in defined outside this file (window, registry).
Call& record(std::string_view service);
void addNumber(Call& call, std::uint64_t value);
void addText(Call& call, const char* text);  // null is recorded as NullText
void addBytes(Call& call, const void* bytes, std::size_t count);
void addAddress(Call& call, const void* address);

}  // namespace recording
