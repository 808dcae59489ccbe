// msg_proc: the call of showBox. Where each parameter arrives and its value;
// the return address the call pushes; then every instruction of showBox with
// the registers it changes, MessageBoxA's parameters and its box; and the
// return to WinMain.
#include "tools/step/calling_convention.h"
#include "tools/step/notation.h"
#include "tools/step/watchers.h"

namespace step {

namespace {

struct ShownRegister {
  const char* name;
  const char* narrowName;
  std::uint64_t Registers::*field;
};
// The registers an instruction of showBox may change, in the order shown.
const ShownRegister shownRegisters[] = {
    {"RAX", "EAX", &Registers::ax},  {"RBX", "EBX", &Registers::bx},
    {"RCX", "ECX", &Registers::cx},  {"RDX", "EDX", &Registers::dx},
    {"RSI", "ESI", &Registers::si},  {"RDI", "EDI", &Registers::di},
    {"RBP", "EBP", &Registers::bp},  {"RSP", "ESP", &Registers::sp},
    {"R8", nullptr, &Registers::r8}, {"R9", nullptr, &Registers::r9},
};

std::string changes(Session& session, const Registers& before, const Registers& after) {
  std::string said;
  for (const ShownRegister& shown : shownRegisters) {
    if (wordSize == 4 && shown.narrowName == nullptr) continue;
    if (before.*shown.field == after.*shown.field) continue;
    if (!said.empty()) said += ", ";
    said += std::string(wordSize == 8 ? shown.name : shown.narrowName) + " " +
            session.describe(before.*shown.field) + " -> " + session.describe(after.*shown.field);
  }
  return said;
}

std::string textParameter(Session& session, const std::string& name, int index) {
  const std::uint64_t value = parameter(session, index);
  return name + " in " + parameterRegister(index) + " = " + session.describe(value) + " " +
         shownText(session.readCText(value));
}

std::string styleParameter(Session& session, const std::string& name, int index) {
  return name + " in " + parameterRegister(index, true) + " = " +
         hexUpper(parameter(session, index) & 0xFFFFFFFF);
}

// Steps through the called routine to its return, one instruction a line.
void stepThrough(Session& session, Address returnAddress) {
  const Listing& listing = session.listing();
  while (session.running() && session.pc() != returnAddress) {
    const Instruction* here = listing.instructionAt(session.pc());
    if (here == nullptr) {
      session.say(column(hex(session.pc()), "an instruction the listing does not hold"));
      session.step();
      continue;
    }
    const Registers before = session.registers();
    if (here->mnemonic() == "call") {
      // The service it calls, with its parameters, stepped over as one.
      const std::string called = viewText(here->intel, Syntax::Intel);
      const std::string name = called.substr(called.rfind(' ') + 1);
      session.say(column(
          session.shown(*here),
          name + "'s parameters: hWnd in " + parameterRegister(0) + " = " +
              hexUpper(parameter(session, 0)) + ", lpText in " + parameterRegister(1) + " " +
              shownText(session.readCText(parameter(session, 1))) + ", lpCaption in " +
              parameterRegister(2) + " " + shownText(session.readCText(parameter(session, 2))) +
              ", uType in " + parameterRegister(3, true) + " = " +
              hexUpper(parameter(session, 3) & 0xFFFFFFFF)));
      session.stepOverCall();
      if (session.running())
        session.say(column("", "the box was closed: " + name + " returned " +
                                   std::to_string(session.registers().ax & 0xFFFFFFFF) +
                                   " in EAX"));
      continue;
    }
    session.step();
    if (!session.running()) break;
    const std::string changed = changes(session, before, session.registers());
    session.say(column(session.shown(*here), changed.empty() ? "no register changed" : changed));
  }
}

}  // namespace

void watchProcedureCall(Session& session) {
  const Listing& listing = session.listing();
  const Symbol* main = listing.routine("WinMain");
  bool found = false;
  if (main != nullptr) {
    for (const Instruction* instruction : listing.instructionsOf(*main)) {
      if (instruction->mnemonic() != "call" ||
          viewText(instruction->intel, Syntax::Intel) != "call showBox")
        continue;
      found = true;
      const Instruction& call = *instruction;
      session.stopAt(call.address, [&session, &call] {
        session.say(column(session.shown(call), "the parameters, by " + conventionInWords() + ":"));
        session.say(column("", textParameter(session, "text", 0)));
        session.say(column("", textParameter(session, "caption", 1)));
        session.say(column("", styleParameter(session, "style", 2)));
        const Registers before = session.registers();
        session.step();  // into showBox
        if (!session.running()) return;
        const Registers after = session.registers();
        session.frames.push_back({"showBox", after.sp});
        const Address returnAddress = session.readWord(after.sp);
        session.say(column("", std::string(wordSize == 8 ? "RSP " : "ESP ") +
                                   session.describe(before.sp) + " -> " +
                                   session.describe(after.sp) + ": the return address " +
                                   session.describe(returnAddress) + " was pushed"));
        session.say("  in showBox:");
        stepThrough(session, returnAddress);
        session.frames.pop_back();
        session.say("  back in WinMain");
      });
    }
  }
  if (!found) session.missed("the call of showBox in WinMain (call showBox)");
}

}  // namespace step
