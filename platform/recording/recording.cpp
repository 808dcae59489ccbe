/*
 * Runs a program's WinMain against services that log their calls, with some answers taken from a
 * Script. A test calls reset() first, adjusts script(), runs the program and then reads calls(). A
 * service takes a log slot with record() and fills it through the add functions. ExitProcess ends
 * a run by jumping back into runProgram; runProgramFresh does the same run in a forked child,
 * whose log entries reach the parent through shared memory.
 */
#include "platform/recording/recording.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/common/wsprintf_format.h"
#include "platform/recording/window_recording.h"
#include "platform/recording/registry_recording.h"
#include "probe/cpuid.h"

namespace recording {

static constexpr std::size_t callCapacity = 4096;
static constexpr std::size_t textCapacity = 1 << 20;

// The log lives in one shared mapping, so that the calls of a program run in
// a forked child land where the test reads them, at the same addresses.
struct Log {
  RunResult lastRun;  // how the last program run ended
  std::size_t callCount;
  std::size_t textUsed;
  Call calls[callCapacity];
  char text[textCapacity];
};

static Log* log = nullptr;
// Kept outside the shared mapping: a forked child works on its own copy, and changes it makes
// there do not come back.
static Script current;

static std::jmp_buf exitJump;
static bool programRunning = false;

// In a forked child the abort shows up in runProgramFresh as a run ended by SIGABRT.
[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "recording stand-in: %s\n", why);
  std::abort();
}

void reset() {
  if (log == nullptr) {
    void* shared =
        mmap(nullptr, sizeof(Log), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) fail("cannot map the log");
    log = static_cast<Log*>(shared);
  }
  // The mapping is kept and filled again from the start, so texts in Calls taken before a reset()
  // may be overwritten by later ones.
  log->callCount = 0;
  log->textUsed = 0;
  current.cpuidFeatureFlags = (1u << 23) | (1u << 25) | (1u << 26);  // MMX, SSE, SSE2
  current.messageBoxAnswer = IDOK;
  current.whileBoxShown = nullptr;
  resetWindows();
  resetRegistryScript();
}

Script& script() {
  return current;
}

std::vector<Call> calls() {
  if (log == nullptr) return {};
  return std::vector<Call>(log->calls, log->calls + log->callCount);
}

// The returned reference stays valid while further calls are recorded, because the slots are a
// fixed array that never moves.
Call& record(std::string_view service) {
  if (log == nullptr) fail("reset() was not called before the first service call");
  if (log->callCount == callCapacity) fail("more calls than the log holds");
  Call& call = log->calls[log->callCount++];
  call = Call{service, 0, {}};
  return call;
}

static Value& nextArgument(Call& call) {
  if (call.argumentCount == sizeof call.arguments / sizeof call.arguments[0])
    fail("more arguments than a call holds");
  return call.arguments[call.argumentCount++];
}

void addNumber(Call& call, std::uint64_t value) {
  nextArgument(call) = Value{Value::Kind::Number, value, {}};
}

// Copies the bytes without adding a NUL, the length being kept in the view, so the caller's buffer
// may change afterwards.
void addBytes(Call& call, const void* bytes, std::size_t count) {
  if (log->textUsed + count > textCapacity) fail("more text than the storage holds");
  char* stored = log->text + log->textUsed;
  std::memcpy(stored, bytes, count);
  nextArgument(call) = Value{Value::Kind::Text, 0, std::string_view(stored, count)};
  log->textUsed += count;
}

void addText(Call& call, const char* text) {
  if (text == nullptr)
    nextArgument(call) = Value{Value::Kind::NullText, 0, {}};
  else
    addBytes(call, text, std::strlen(text));
}

void addAddress(Call& call, const void* address) {
  nextArgument(call) = Value{Value::Kind::Address, reinterpret_cast<std::uintptr_t>(address), {}};
}

// FNSTENV stores the x87 environment (control, status and tag words first)
// and masks every exception; FLDENV puts the environment back as it was.
static std::uint16_t x87TagWord() {
  // Seven 32-bit words, the 28 bytes fnstenv writes in this layout. An empty register stack gives
  // the tag word 0xFFFF, two set bits for each of the eight registers.
  struct {
    std::uint32_t control, status, tag, pointers[4];
  } environment;
  asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
  return static_cast<std::uint16_t>(environment.tag);
}

RunResult runProgram() {
  if (programRunning) fail("a program is already running");
  // setjmp gives 0 at first and 1 after ExitProcess has jumped here, with lastRun already filled
  // in. The frames in between are dropped without unwinding, so they must not hold objects whose
  // destructors need to run.
  if (setjmp(exitJump) == 0) {
    programRunning = true;
    static char emptyCommandLine[] = "";
    WinMain(nullptr, nullptr, emptyCommandLine, 1);
    log->lastRun = RunResult{false, 0, 0, x87TagWord()};  // returned without ExitProcess
  }
  programRunning = false;
  return log->lastRun;
}

RunResult runProgramFresh() {
  if (log == nullptr) fail("reset() was not called before the run");
  // Pending stdio output is written out before the fork, so the child does not inherit it and
  // write it a second time.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    // A new process starts with an empty x87 unit, whatever this one has done.
    asm volatile("fninit");
    runProgram();  // the outcome is left in the shared log
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  // A killed child may not have stored its result, and lastRun could still be that of an earlier
  // run, so the signal number is reported instead.
  if (WIFSIGNALED(status)) return RunResult{false, 0, WTERMSIG(status), 0};
  return log->lastRun;
}

}  // namespace recording

using namespace recording;

std::uint32_t cpuidFeatureFlags() {
  addNumber(record("CPUID"), 1);  // leaf 1
  return current.cpuidFeatureFlags;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  Call& call = record("MessageBoxA");
  addAddress(call, hWnd);
  addText(call, lpText);
  addText(call, lpCaption);
  addNumber(call, uType);
  // The call is recorded before the hook runs, so the hook finds it in calls() and calls made by
  // the hook come after it.
  if (current.whileBoxShown) current.whileBoxShown();
  return current.messageBoxAnswer;
}

void WINAPI ExitProcess(UINT uExitCode) {
  addNumber(record("ExitProcess"), uExitCode);
  if (!programRunning) fail("ExitProcess called outside runProgram");
  log->lastRun = RunResult{true, uExitCode, 0, x87TagWord()};
  std::longjmp(exitJump, 1);
}

int WINAPI lstrlenA(LPCSTR lpString) {
  addText(record("lstrlenA"), lpString);
  return lpString != nullptr ? static_cast<int>(std::strlen(lpString)) : 0;
}

static void recordArgument(const char* argument, void* call) {
  addText(*static_cast<Call*>(call), argument);
}

int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  Call& call = record("wsprintfA");
  addAddress(call, lpOut);
  addText(call, lpFmt);
  va_list arguments;
  va_start(arguments, lpFmt);
  // The texts formatWsprintf passes to recordArgument follow the destination and the format in the
  // same Call.
  int written = formatWsprintf(lpOut, lpFmt, arguments, &recordArgument, &call);
  va_end(arguments);
  return written;
}
