// frame_demo: the program frame, five words on WinMain's stack heading the
// handler chain; the raise three calls down, with the calls it came through;
// the chain walked to the frame; and the stack back at the frame when
// reportUnhandledFailure begins. And every program's Windows services, one
// per step.
#include <memory>

#include "tools/step/calling_convention.h"
#include "tools/step/notation.h"
#include "tools/step/watchers.h"

namespace step {

namespace {

const char* const frameWords[] = {"link", "handler", "context", "savedFrameBase", "resume"};

// The Windows services whose calls the view shows, one step each.
const char* const services[] = {
    "SHRegCreateUSKeyA",  "SHRegOpenUSKeyA",  "SHRegWriteUSValueA", "SHRegDeleteUSValueA",
    "SHRegQueryUSValueA", "SHRegGetUSValueA", "SHRegCloseUSKey",    "SHDeleteKeyA",
    "wsprintfA",          "lstrlenA",         "MessageBoxA",        "ExitProcess"};

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// What the raise left behind: the routines it abandoned.
struct Raise {
  std::vector<std::string> abandoned;
};

}  // namespace

void watchProgramFrame(Session& session) {
  const Listing& listing = session.listing();
  const Symbol* link = listing.routine("linkProgramFrame");
  const Symbol* raise = listing.routine("raiseFailure");
  const Symbol* report = listing.routine("reportUnhandledFailure");
  // The chain's head: on Linux a word of the program's own.
  Address head = 0;
  for (const Symbol& symbol : listing.symbols())
    if (symbol.kind == Symbol::Data && symbol.name == "handlerChainHead") head = symbol.address;
  if (link == nullptr) session.missed("linkProgramFrame, which installs the program frame");
  if (raise == nullptr) session.missed("raiseFailure, the raise");
  if (report == nullptr) session.missed("reportUnhandledFailure, where a raise ends");
  if (head == 0) session.missed("handlerChainHead, the head of the handler chain");
  if (link == nullptr || raise == nullptr || report == nullptr || head == 0) return;

  auto raised = std::make_shared<Raise>();
  auto frameAt = [&session](Address record, int word) {
    return session.readWord(record + word * wordSize);
  };

  session.stopAt(link->address, [&session, head, frameAt] {
    const Address frame = parameter(session, 0);
    const Address bodyFrameBase = parameter(session, 1);
    const Address headBefore = session.readWord(head);
    session.runTo(session.readWord(session.registers().sp));  // back in the body, the frame filled
    if (!session.running()) return;
    const Symbol* body = session.listing().routineHolding(session.pc());
    session.say("  installProgramFrame(): the program frame, five words on " +
                (body != nullptr ? shortName(body->name) : std::string("the body")) +
                "'s stack at " + hex(frame) + ":");
    for (int word = 0; word < 5; ++word)
      session.say(
          column("", padded(frameWords[word], 15) + " " + session.describe(frameAt(frame, word))));
    session.say(column(
        "", "the handler chain's head (handlerChainHead) " + session.describe(headBefore) + " -> " +
                session.describe(session.readWord(head)) + ": the frame heads the chain; " +
                session.describe(bodyFrameBase) + " is the body's frame base (RBP)"));
  });

  session.stopAt(raise->address, [&session, raise, head, raised, frameAt] {
    const Registers registers = session.registers();
    const auto code = static_cast<std::uint32_t>(parameter(session, 0));
    // The calls it came through: the return addresses on the stack.
    const std::vector<CallFrame> callers = session.callersOf(*raise, registers.sp);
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
    session.say(column("", "RSP = " + session.describe(registers.sp) +
                               ", RBP = " + session.describe(registers.bp)));
    for (Address record = session.readWord(head); record != 0; record = frameAt(record, 0)) {
      const Address handler = frameAt(record, 1);
      const bool ours = session.nameOf(handler).starts_with("programFrameHandler");
      session.say(column("", "the chain: the record at " + session.describe(record) + ", handler " +
                                 session.describe(handler) +
                                 (ours ? ": the program frame, where the raise ends" : "")));
    }
    session.step();
  });

  session.stopAt(report->address, [&session, head, raised] {
    // The raise put the stack back at the frame and called this routine.
    const Registers registers = session.registers();
    if (!session.frames.empty())
      session.frames = {session.frames.front(), {"reportUnhandledFailure", registers.sp}};
    std::string abandoned;
    for (const std::string& routine : raised->abandoned)
      abandoned += (abandoned.empty() ? "" : ", ") + routine;
    session.say(column(
        "", "at reportUnhandledFailure: RSP = " + session.describe(registers.sp) +
                ", RBP = " + hex(registers.bp) +
                " (the body's frame base again); abandoned, never returned to: " + abandoned));
    session.say(column("", "the chain's head is " + session.describe(session.readWord(head)) +
                               " again: the frame was unlinked"));
    session.step();
  });
}

void watchServiceCalls(Session& session) {
  // At the entry of each service: the program's calls land there, whichever
  // of its routines makes them. (On Linux the services are the stand-ins,
  // routines of the program itself.)
  auto count = std::make_shared<int>(0);
  bool found = false;
  for (const char* name : services) {
    const Symbol* service = session.listing().routine(name);
    if (service == nullptr) continue;
    found = true;
    const std::string said = name;
    session.stopAt(service->address, [&session, count, said] {
      session.say("  step " + std::to_string(++*count) + ": " + said);
      session.step();
    });
  }
  if (!found) session.missed("a call of a Windows service");
}

}  // namespace step
