// msg_proc: the call of showBox. Where each parameter arrives and its value;
// the return address the call pushes; then every instruction of showBox with
// the registers it changes, MessageBoxA's parameters and its box; and the
// return to WinMain.
//
// The 32-bit Windows build passes the parameters on the stack: the view also
// shows each one stored into its slot before the call, the slots showBox
// reads them from ([EBP+8] and up), and MessageBoxA's stdcall return, which
// takes its parameters off the stack. The Windows builds name what each
// instruction of showBox's frame does.
#include <cctype>
#include <optional>

#include "tools/step/calling_convention.h"
#include "tools/step/notation.h"
#include "tools/step/services.h"
#include "tools/step/watchers.h"

namespace step {

namespace {

// showBox's parameters, the first one first.
const char* const showBoxParameters[] = {"text", "caption", "style"};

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

// A parameter at the call: "text in RDI = 0x555555556004 (messageText) "Hola
// programadores TOV"", "style in EDX = 0x0".
std::string textArgument(Session& session, int index) {
  const std::uint64_t value = argument(session, index);
  return std::string(showBoxParameters[index]) + " in " + argumentPlace(index) + " = " +
         session.describe(value) + " " + shownText(session.readCText(value));
}

std::string styleArgument(Session& session, int index) {
  return std::string(showBoxParameters[index]) + " in " + argumentPlace(index, true) + " = " +
         hexUpper(argument(session, index) & 0xFFFFFFFF);
}

// A memory operand as the pages write a stack slot: "[ESP+12]" for objdump's
// "DWORD PTR [esp+0xc]".
std::string slotName(const std::string& operand) {
  const auto open = operand.find('[');
  const auto close = operand.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return operand;
  std::string inside = operand.substr(open + 1, close - open - 1);
  std::string said = "[";
  for (std::size_t at = 0; at < inside.size();) {
    if (inside.compare(at, 2, "0x") == 0) {
      std::size_t end = at + 2;
      while (end < inside.size() && std::isxdigit(static_cast<unsigned char>(inside[end]))) ++end;
      said += std::to_string(std::stoull(inside.substr(at + 2, end - at - 2), nullptr, 16));
      at = end;
    } else {
      const char c = inside[at++];
      said += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  return said + "]";
}

// The stack slot an instruction writes: a push's, or a store's whose first
// operand is in memory. Its name, and its address before the instruction runs.
struct Written {
  std::string name;
  Address address = 0;
};

std::optional<Written> writtenSlot(const Instruction& instruction, const Registers& registers) {
  const Operands parsed = operandsOf(instruction.intel);
  if (parsed.mnemonic == "push") {
    std::string top = "[";
    top += stackPointerName();
    return Written{top += "]", registers.sp - wordSize};
  }
  if (parsed.operands.size() != 2 || parsed.operands[0].find('[') == std::string::npos)
    return std::nullopt;
  const auto address = memoryOperandAddress(instruction, registers);
  if (!address) return std::nullopt;
  return Written{slotName(parsed.operands[0]), *address};
}

// What the instructions of a routine's frame do, by their text (the Windows
// builds; a learner reads the Linux build's in the registers it changes).
std::string frameNote(const std::string& text, std::uint64_t& stdcallPopped) {
  const Operands parsed = operandsOf(text);
  const std::string& mnemonic = parsed.mnemonic;
  const std::string first = parsed.operands.empty() ? "" : parsed.operands[0];
  const std::string second = parsed.operands.size() > 1 ? parsed.operands[1] : "";
  const std::string base = wordSize == 8 ? "rbp" : "ebp";
  const std::string top = wordSize == 8 ? "rsp" : "esp";
  if (mnemonic == "push" && first == base) return "the caller's frame base saved";
  if (mnemonic == "mov" && first == base && second == top)
    return frameBaseName() + " marks showBox's frame" +
           (stackParameters ? ": its parameters lie at [EBP+8] and up" : "");
  if (mnemonic == "leave")
    return stackPointerName() + " = " + frameBaseName() + ", then " + frameBaseName() +
           " popped: showBox's frame is given back";
  if (mnemonic == "pop" && first == base)
    return "the caller's frame base back: showBox's frame is given back";
  if (mnemonic == "ret") return "the return address was popped";
  if (mnemonic == "sub" && first == top && second.starts_with("0x")) {
    const std::uint64_t bytes = std::stoull(second.substr(2), nullptr, 16);
    if (stackParameters && bytes == stdcallPopped && bytes != 0) {
      stdcallPopped = 0;
      return "the " + std::to_string(bytes) +
             " bytes the stdcall return took off are reserved again, for the next call";
    }
    if (shadowSpace && bytes >= 32)
      return std::to_string(bytes) +
             " bytes reserved below the frame: from RSP up, 32 bytes of shadow space for the "
             "routine showBox calls";
  }
  if (mnemonic == "add" && first == top && second.starts_with("0x") && shadowSpace)
    return std::to_string(std::stoull(second.substr(2), nullptr, 16)) + " bytes given back";
  return "";
}

// Where showBox reads a parameter of its own: "from [EBP+16], showBox's
// style (above the saved EBP and the return address)" (32-bit).
std::string parameterRead(const Instruction& instruction, const Registers& before) {
  if (!stackParameters) return "";
  const Operands parsed = operandsOf(instruction.intel);
  if (parsed.operands.size() != 2 || !parsed.operands[1].starts_with("DWORD PTR [ebp+")) return "";
  const auto address = memoryOperandAddress(instruction, before);
  if (!address) return "";
  const std::uint64_t offset = *address - (before.bp & 0xFFFFFFFF);
  if (offset < 8 || (offset - 8) / 4 >= std::size(showBoxParameters)) return "";
  return "from " + slotName(parsed.operands[1]) + ", showBox's " +
         showBoxParameters[(offset - 8) / 4] + " (above the saved EBP and the return address)";
}

// One instruction of showBox, stepped: the registers it changed and, on the
// Windows builds, the stack slot it wrote and what it does to the frame.
void stepOne(Session& session, const Instruction& here, std::uint64_t& stdcallPopped) {
  const Registers before = session.registers();
  const std::optional<Written> written = windowsBuild ? writtenSlot(here, before) : std::nullopt;
  const std::uint64_t slotBefore = written ? session.readWord(written->address) : 0;
  session.step();
  if (!session.running()) return;
  std::string said = changes(session, before, session.registers());
  if (windowsBuild) {
    auto add = [&said](const std::string& note) {
      if (!note.empty()) said += (said.empty() ? "" : "; ") + note;
    };
    if (written)
      add(written->name + " at " + hex(written->address) + " " + hex(slotBefore) + " -> " +
          session.describe(session.readWord(written->address)));
    add(parameterRead(here, before));
    add(frameNote(here.intel, stdcallPopped));
  }
  session.say(column(session.shown(here), said.empty() ? "no register changed" : said));
}

// Steps through the called routine to its return, one instruction a line.
void stepThrough(Session& session, Address returnAddress) {
  const Listing& listing = session.listing();
  std::uint64_t stdcallPopped = 0;
  while (session.running() && session.pc() != returnAddress) {
    const Instruction* here = listing.instructionAt(session.pc());
    if (here == nullptr) {
      session.say(column(hex(session.pc()), "an instruction the listing does not hold"));
      session.step();
      continue;
    }
    if (here->mnemonic() == "call") {
      // The service it calls, with its parameters, stepped over as one.
      std::string name = serviceCalledAt(session, *here);
      if (name.empty()) {
        const std::string called = viewText(here->intel, Syntax::Intel);
        name = called.substr(called.rfind(' ') + 1);
      }
      stdcallPopped = stepOverService(session, *here, name, true).popped;
      continue;
    }
    stepOne(session, *here, stdcallPopped);
  }
}

// 32-bit: the instructions that place showBox's parameters, from the call
// before it up to the call, each store with its slot.
void showSetUp(Session& session, Address callAddress) {
  session.say("  the call of showBox, set up (ESP = " + hex(session.registers().sp) + "):");
  int stored = 0;
  std::uint64_t none = 0;
  while (session.running() && session.pc() != callAddress) {
    const Instruction* here = session.listing().instructionAt(session.pc());
    if (here == nullptr) break;
    const Registers before = session.registers();
    const std::optional<Written> written = writtenSlot(*here, before);
    if (!written || !written->name.starts_with("[ESP")) {
      stepOne(session, *here, none);  // a parameter put in a register, say
      continue;
    }
    const std::uint64_t was = session.readWord(written->address);
    session.step();
    if (!session.running()) return;
    const std::uint64_t index = (written->address - session.registers().sp) / 4;
    std::string value = session.describe(session.readWord(written->address));
    if (index < 2) value += " " + shownText(session.readCText(session.readWord(written->address)));
    if (index < std::size(showBoxParameters))
      value = "showBox's " + std::string(showBoxParameters[index]) + " = " + value;
    session.say(column(session.shown(*here), written->name + " at " + hex(written->address) + ": " +
                                                 value + " (was " + hex(was) + ")"));
    ++stored;
  }
  if (stored > 0)
    session.say(column("",
                       "GCC reserved these slots once, at WinMain's start, and stores into "
                       "them: the stack is as three pushes, last parameter first, would "
                       "leave it"));
}

void showCall(Session& session, const Instruction& call) {
  session.say(column(session.shown(call), "the parameters, by " + conventionInWords() + ":"));
  session.say(column("", textArgument(session, 0)));
  session.say(column("", textArgument(session, 1)));
  session.say(column("", styleArgument(session, 2)));
  const Registers before = session.registers();
  if (shadowSpace)
    session.say(column("", "RSP " + hex(before.sp) + " to " + hex(before.sp + 31) +
                               ": 32 bytes of shadow space, reserved by WinMain, where showBox "
                               "may keep its four register parameters"));
  session.step();  // into showBox
  if (!session.running()) return;
  const Registers after = session.registers();
  session.frames.push_back({"showBox", after.sp});
  const Address returnAddress = session.readWord(after.sp);
  session.say(column(
      "", stackPointerName() + " " + session.describe(before.sp) + " -> " +
              session.describe(after.sp) + ": the return address " +
              session.describe(returnAddress) + " was pushed" +
              (stackParameters ? "; the parameters now lie above it, from [ESP+4] up" : "")));
  session.say("  in showBox:");
  stepThrough(session, returnAddress);
  session.frames.pop_back();
  if (stackParameters)
    session.say("  back in WinMain: ESP = " + hex(session.registers().sp) +
                "; showBox's parameters stay where they were: the caller owns their space "
                "(cdecl)");
  else
    session.say("  back in WinMain");
}

}  // namespace

void watchProcedureCall(Session& session) {
  const Listing& listing = session.listing();
  const Symbol* main = listing.routine("WinMain");
  bool found = false;
  if (main != nullptr) {
    const std::vector<const Instruction*> instructions = listing.instructionsOf(*main);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
      const Instruction& call = *instructions[i];
      if (call.mnemonic() != "call" || viewText(call.intel, Syntax::Intel) != "call showBox")
        continue;
      found = true;
      if (stackParameters) {
        // The set-up begins after the call before it.
        std::size_t first = i;
        while (first > 0 && instructions[first - 1]->mnemonic() != "call") --first;
        if (first < i) {
          const Address callAddress = call.address;
          session.stopAt(instructions[first]->address,
                         [&session, callAddress] { showSetUp(session, callAddress); });
        }
      }
      session.stopAt(call.address, [&session, &call] { showCall(session, call); });
    }
  }
  if (!found) session.missed("the call of showBox in WinMain (call showBox)");
}

}  // namespace step
