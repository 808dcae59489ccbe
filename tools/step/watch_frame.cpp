// The program frame: five words on WinMain's stack heading the handler
// chain; and in frame_demo the raise three calls down, with the calls it
// came through, the chain walked to the frame, and the stack back at the
// frame when reportUnhandledFailure begins.
//
// Where the chain's head lies depends on the build. On Linux and on 64-bit
// Windows it is a word of the program's own, handlerChainHead. On 32-bit
// Windows it is the first word of the thread information block, which the
// program reads and writes as fs:0: the frame is linked into the thread's
// chain of exception handler records, ahead of the system's own, and the view
// shows that at every program's start.
#include <memory>

#include "tools/step/calling_convention.h"
#include "tools/step/notation.h"
#include "tools/step/watchers.h"

namespace step {

namespace {

const char* const frameWords[] = {"link", "handler", "context", "savedFrameBase", "resume"};

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The head of the handler chain: where it lies, how the view names it, and
// the link word that ends the chain.
struct ChainHead {
  Address address = 0;
  std::string name;          // "handlerChainHead", "fs:0"
  Address end = 0;           // 0; 0xFFFFFFFF on 32-bit Windows
  bool threadBlock = false;  // fs:0, the first word of the thread information block
};

std::optional<ChainHead> chainHeadOf(Session& session) {
  for (const Symbol& symbol : session.listing().symbols())
    if (symbol.kind == Symbol::Data && symbol.name == "handlerChainHead")
      return ChainHead{symbol.address, "handlerChainHead", 0, false};
  if (const auto block = session.threadBlock()) return ChainHead{*block, "fs:0", 0xFFFFFFFF, true};
  return std::nullopt;
}

// Whether an instruction reads or writes the chain's head at fs:0.
bool touchesFs(const Instruction& instruction) {
  return instruction.intel.find("fs:0x0") != std::string::npos;
}

// One instruction that reads or writes fs:0, stepped and shown.
void showFsAccess(Session& session, const Instruction& at, const ChainHead& head) {
  const Operands parsed = operandsOf(at.intel);
  const Address before = session.readWord(head.address);
  session.step();
  if (!session.running()) return;
  const Address after = session.readWord(head.address);
  if (!parsed.operands.empty() && parsed.operands[0].find("fs:") != std::string::npos) {
    session.say(column(session.shown(at),
                       "fs:0 " + session.describe(before) + " -> " + session.describe(after)));
    return;
  }
  std::string target = parsed.operands.empty() ? "" : parsed.operands[0];
  for (char& c : target) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  session.say(column(session.shown(at), "fs:0, the first word of the thread information block at " +
                                            hex(head.address) +
                                            ", heads the thread's handler chain: " + target +
                                            " = " + session.describe(after)));
}

// Steps one instruction, showing it when it reads or writes fs:0.
void stepShowingHead(Session& session, const ChainHead& head) {
  const Instruction* here = session.listing().instructionAt(session.pc());
  if (head.threadBlock && here != nullptr && touchesFs(*here))
    showFsAccess(session, *here, head);
  else
    session.step();
}

std::string wordOfFrame(Session& session, Address record, int word) {
  return session.describe(session.readWord(record + word * wordSize));
}

// "the record at 0x61fe40 (handler programFrameHandler...) -> ... ->
// 0xFFFFFFFF, the end"
std::string chainFrom(Session& session, const ChainHead& head, Address record) {
  std::string said;
  for (int records = 0; record != head.end && records < 16; ++records) {
    said += "the record at " + hex(record) + " (handler " +
            session.nameOf(session.readWord(record + wordSize)) + ") -> ";
    record = session.readWord(record);
  }
  return said + hexUpper(head.end) + ", the end";
}

// What the raise left behind: the routines it abandoned.
struct Raise {
  std::vector<std::string> abandoned;
};

void watchLink(Session& session, const Symbol& link, const ChainHead& head) {
  session.stopAt(link.address, [&session, head] {
    const Address frame = parameter(session, 0);
    const Address bodyFrameBase = parameter(session, 1);
    const Address headBefore = session.readWord(head.address);
    const Address back = session.readWord(session.registers().sp);
    // Back in the body, the frame filled: through fs:0 one instruction at a
    // time, to show the two that read and write it.
    if (head.threadBlock) {
      while (session.running() && session.pc() != back) stepShowingHead(session, head);
    } else {
      session.runTo(back);
    }
    if (!session.running()) return;
    const Symbol* body = session.listing().routineHolding(session.pc());
    session.say("  installProgramFrame(): the program frame, five words on " +
                (body != nullptr ? shortName(body->name) : std::string("the body")) +
                "'s stack at " + hex(frame) + ":");
    for (int word = 0; word < 5; ++word)
      session.say(
          column("", padded(frameWords[word], 15) + " " + wordOfFrame(session, frame, word)));
    session.say(column("", "the handler chain's head (" + head.name + ") " +
                               session.describe(headBefore) + " -> " +
                               session.describe(session.readWord(head.address)) +
                               ": the frame heads the chain; " + session.describe(bodyFrameBase) +
                               " is the body's frame base (" + frameBaseName() + ")"));
    if (head.threadBlock)
      session.say(column("", "the handler chain from fs:0: " +
                                 chainFrom(session, head, session.readWord(head.address))));
  });
}

void watchRaise(Session& session, const Symbol& raise, const Symbol& report,
                const ChainHead& head) {
  auto raised = std::make_shared<Raise>();
  session.stopAt(raise.address, [&session, &raise, head, raised] {
    const Registers registers = session.registers();
    const auto code = static_cast<std::uint32_t>(parameter(session, 0));
    // The calls it came through: the return addresses on the stack.
    const std::vector<CallFrame> callers = session.callersOf(raise, registers.sp);
    std::string names;
    raised->abandoned.clear();
    std::vector<CallFrame> frames;
    if (!session.frames.empty()) frames.push_back(session.frames.front());
    for (auto caller = callers.rbegin(); caller != callers.rend(); ++caller) {
      if (frames.empty() || caller->routine != frames.front().routine) frames.push_back(*caller);
    }
    for (const CallFrame& caller : callers) {
      names += (names.empty() ? "" : " <- ") + caller.routine;
      if (caller.routine != "WinMain") raised->abandoned.push_back(caller.routine);
    }
    frames.push_back({"raiseFailure", registers.sp});
    session.frames = frames;
    session.say("  raiseFailure(code = " + std::to_string(code) + "), called by " + names);
    session.say(column("", stackPointerName() + " = " + session.describe(registers.sp) + ", " +
                               frameBaseName() + " = " + session.describe(registers.bp)));
    Address record = session.readWord(head.address);
    for (int records = 0; record != head.end && records < 16; ++records) {
      const Address handler = session.readWord(record + wordSize);
      const bool ours = session.nameOf(handler).starts_with("programFrameHandler");
      session.say(column("", "the chain: the record at " + session.describe(record) + ", handler " +
                                 session.describe(handler) +
                                 (ours ? ": the program frame, where the raise ends" : "")));
      record = session.readWord(record);
    }
    stepShowingHead(session, head);
  });

  // 32-bit Windows: the raise reads fs:0 and gives it back to the record
  // below the frame.
  if (head.threadBlock)
    for (const Instruction* instruction : session.listing().instructionsOf(raise))
      if (touchesFs(*instruction) && instruction->address != raise.address) {
        const Instruction& at = *instruction;
        session.stopAt(at.address, [&session, &at, head] { showFsAccess(session, at, head); });
      }

  session.stopAt(report.address, [&session, head, raised] {
    // The raise put the stack back at the frame and called this routine.
    const Registers registers = session.registers();
    if (!session.frames.empty())
      session.frames = {session.frames.front(), {"reportUnhandledFailure", registers.sp}};
    std::string abandoned;
    for (const std::string& routine : raised->abandoned)
      abandoned += (abandoned.empty() ? "" : ", ") + routine;
    session.say(column(
        "", "at reportUnhandledFailure: " + stackPointerName() + " = " +
                session.describe(registers.sp) + ", " + frameBaseName() + " = " +
                hex(registers.bp) +
                " (the body's frame base again); abandoned, never returned to: " + abandoned));
    session.say(column("", "the chain's head is " +
                               session.describe(session.readWord(head.address)) +
                               " again: the frame was unlinked"));
    session.step();
  });
}

}  // namespace

bool chainInThreadBlock(Session& session) {
  const auto head = chainHeadOf(session);
  return head && head->threadBlock;
}

void watchProgramFrame(Session& session, bool raise) {
  const Listing& listing = session.listing();
  const Symbol* link = listing.routine("linkProgramFrame");
  const Symbol* raising = listing.routine("raiseFailure");
  const Symbol* report = listing.routine("reportUnhandledFailure");
  const auto head = chainHeadOf(session);
  if (link == nullptr) session.missed("linkProgramFrame, which installs the program frame");
  if (raise && raising == nullptr) session.missed("raiseFailure, the raise");
  if (raise && report == nullptr) session.missed("reportUnhandledFailure, where a raise ends");
  if (!head)
    session.missed(
        "handlerChainHead, the head of the handler chain (or, on 32-bit Windows, the "
        "thread information block, fs:0)");
  if (link == nullptr || !head) return;
  watchLink(session, *link, *head);
  if (raise && raising != nullptr && report != nullptr)
    watchRaise(session, *raising, *report, *head);
}

}  // namespace step
