#include "platform/recording/recording.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/common/wsprintf_format.h"
#include "probe/cpuid.h"

namespace recording {

static constexpr std::size_t callCapacity = 4096;
static constexpr std::size_t textCapacity = 1 << 20;

static std::vector<Call> log;
static char* textStorage = nullptr;
static std::size_t textUsed = 0;
static Script current;

static std::jmp_buf exitJump;
static bool programRunning = false;
static UINT lastExitCode = 0;

[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "recording stand-in: %s\n", why);
  std::abort();
}

void reset() {
  log.clear();
  log.reserve(callCapacity);
  if (textStorage == nullptr) textStorage = static_cast<char*>(std::malloc(textCapacity));
  textUsed = 0;
  current.cpuidFeatureFlags = (1u << 23) | (1u << 25) | (1u << 26);  // MMX, SSE, SSE2
  current.messageBoxAnswer = IDOK;
  current.whileBoxShown = nullptr;
}

Script& script() {
  return current;
}

const std::vector<Call>& calls() {
  return log;
}

Call& record(std::string_view service) {
  if (log.size() == callCapacity) fail("more calls than the log holds");
  log.push_back(Call{service, 0, {}});
  return log.back();
}

static Value& nextArgument(Call& call) {
  if (call.argumentCount == sizeof call.arguments / sizeof call.arguments[0])
    fail("more arguments than a call holds");
  return call.arguments[call.argumentCount++];
}

void addNumber(Call& call, std::uint64_t value) {
  nextArgument(call) = Value{Value::Kind::Number, value, {}};
}

void addBytes(Call& call, const void* bytes, std::size_t count) {
  if (textUsed + count > textCapacity) fail("more text than the storage holds");
  std::memcpy(textStorage + textUsed, bytes, count);
  nextArgument(call) = Value{Value::Kind::Text, 0, std::string_view(textStorage + textUsed, count)};
  textUsed += count;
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

RunResult runProgram() {
  if (programRunning) fail("a program is already running");
  if (setjmp(exitJump) == 0) {
    programRunning = true;
    static char emptyCommandLine[] = "";
    WinMain(nullptr, nullptr, emptyCommandLine, 1);
    programRunning = false;
    return RunResult{false, 0};
  }
  programRunning = false;
  return RunResult{true, lastExitCode};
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
  if (current.whileBoxShown) current.whileBoxShown();
  return current.messageBoxAnswer;
}

void WINAPI ExitProcess(UINT uExitCode) {
  addNumber(record("ExitProcess"), uExitCode);
  if (!programRunning) fail("ExitProcess called outside runProgram");
  lastExitCode = uExitCode;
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
  int written = formatWsprintf(lpOut, lpFmt, arguments, &recordArgument, &call);
  va_end(arguments);
  return written;
}
