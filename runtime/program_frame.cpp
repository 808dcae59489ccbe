#include "runtime/program_frame.h"

#include <cstddef>
#include <type_traits>

static_assert(sizeof(ProgramFrame) == 5 * sizeof(void*), "the frame is five machine words");
static_assert(offsetof(ProgramFrame, link) == 0 * sizeof(void*));
static_assert(offsetof(ProgramFrame, handler) == 1 * sizeof(void*));
static_assert(offsetof(ProgramFrame, context) == 2 * sizeof(void*));
static_assert(offsetof(ProgramFrame, savedFrameBase) == 3 * sizeof(void*));
static_assert(offsetof(ProgramFrame, resume) == 4 * sizeof(void*));

#if defined(_WIN32) && defined(__i386__)
// 32-bit Windows: the frame is a registration record of the thread's handler
// chain, whose head is the first word of the thread information block (fs:0).
static_assert(sizeof(ProgramFrame) == 20, "five 32-bit words");
static_assert(offsetof(ProgramFrame, link) == offsetof(EXCEPTION_REGISTRATION_RECORD, Next));
static_assert(offsetof(ProgramFrame, handler) == offsetof(EXCEPTION_REGISTRATION_RECORD, Handler));
static_assert(std::is_same_v<decltype(ProgramFrame::handler),
                             decltype(EXCEPTION_REGISTRATION_RECORD::Handler)>,
              "the frame's handler word is the record's handler word");

static ProgramFrame* const chainEnd = reinterpret_cast<ProgramFrame*>(-1);

static ProgramFrame* chainHead() {
  ProgramFrame* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

static void setChainHead(ProgramFrame* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}
#else
// Elsewhere nothing is registered with the platform: the chain is the
// program's own head word, and the program frame is the only record on it.
static ProgramFrame* const chainEnd = nullptr;
static ProgramFrame* handlerChainHead = chainEnd;

static ProgramFrame* chainHead() {
  return handlerChainHead;
}
static void setChainHead(ProgramFrame* head) {
  handlerChainHead = head;
}
#endif

// The program's static record, named by the frame's context word. Nothing
// reads it; it is kept so the frame has the same five words everywhere.
static const std::uint32_t programContext = 0;

EXCEPTION_DISPOSITION NTAPI programFrameHandler(EXCEPTION_RECORD*, PVOID, CONTEXT*, PVOID) {
  // Processor faults are not the program's business: let the platform go on
  // to the record below, which ends the process its default way.
  return ExceptionContinueSearch;
}

void linkProgramFrame(ProgramFrame* frame, void* bodyFrameBase) {
  frame->link = chainHead();
  frame->handler = &programFrameHandler;
  frame->context = &programContext;
  frame->savedFrameBase = bodyFrameBase;
  frame->resume = &reportUnhandledFailure;
  setChainHead(frame);
}

// Drops everything below the frame on the stack, restores the body's frame
// base and calls the frame's resume address, which never returns.
[[noreturn]] static void continueAtFrame(ProgramFrame* frame) {
#if defined(__i386__)
  asm volatile(
      "movl %0, %%esp\n\t"
      "movl %1, %%ebp\n\t"
      "andl $-16, %%esp\n\t"
      "call *%2\n\t"
      "ud2"
      :
      : "a"(frame), "c"(frame->savedFrameBase), "d"(frame->resume)
      : "memory");
#elif defined(__x86_64__)
  asm volatile(
      "movq %0, %%rsp\n\t"
      "movq %1, %%rbp\n\t"
      "andq $-16, %%rsp\n\t"
      "subq $32, %%rsp\n\t"  // the four-word home area a Windows x64 callee may use
      "call *%2\n\t"
      "ud2"
      :
      : "a"(frame), "c"(frame->savedFrameBase), "d"(frame->resume)
      : "memory");
#else
#error "the program frame is written for x86 processors"
#endif
  __builtin_unreachable();
}

void raiseFailure(FailureCode) {
  // The code is not examined: every failure ends the same way.
  ProgramFrame* frame = chainHead();
  while (frame != chainEnd && frame->handler != &programFrameHandler) frame = frame->link;
  if (frame == chainEnd) reportUnhandledFailure();  // a raise before any frame was installed
  setChainHead(frame->link);
  continueAtFrame(frame);
}

void reportUnhandledFailure() {
  MessageBoxA(nullptr, "Unhandled exception error.", "TOV Exception Handler",
              MB_OK | MB_ICONWARNING);
  ExitProcess(0);
}
