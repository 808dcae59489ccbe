// The Windows services the programs call, and the registry programs'
// watcher: every call of a service, one per step.
#include <iterator>
#include <memory>

#include "tools/step/calling_convention.h"
#include "tools/step/notation.h"
#include "tools/step/services.h"
#include "tools/step/watchers.h"

namespace step {

namespace {

// How the view shows a parameter: a text (its characters), a 32-bit number
// (its register's 32-bit name) or a machine word (a handle, an address).
enum class Kind { Text, Number, Word };

struct Parameter {
  const char* name;
  Kind kind;
};

struct Service {
  const char* name;
  std::vector<Parameter> parameters;  // wsprintfA: the two before its "..."
};

// The services whose calls the view shows, with their parameters as the
// platform declares them.
const Service services[] = {
    {"SHRegCreateUSKeyA",
     {{"pszPath", Kind::Text},
      {"samDesired", Kind::Number},
      {"hRelativeUSKey", Kind::Word},
      {"phNewUSKey", Kind::Word},
      {"dwFlags", Kind::Number}}},
    {"SHRegOpenUSKeyA",
     {{"pszPath", Kind::Text},
      {"samDesired", Kind::Number},
      {"hRelativeUSKey", Kind::Word},
      {"phNewUSKey", Kind::Word},
      {"fIgnoreHKCU", Kind::Number}}},
    {"SHRegWriteUSValueA",
     {{"hUSKey", Kind::Word},
      {"pszValue", Kind::Text},
      {"dwType", Kind::Number},
      {"pvData", Kind::Word},
      {"cbData", Kind::Number},
      {"dwFlags", Kind::Number}}},
    {"SHRegDeleteUSValueA",
     {{"hUSKey", Kind::Word}, {"pszValue", Kind::Text}, {"delRegFlags", Kind::Number}}},
    {"SHRegQueryUSValueA",
     {{"hUSKey", Kind::Word},
      {"pszValue", Kind::Text},
      {"pdwType", Kind::Word},
      {"pvData", Kind::Word},
      {"pcbData", Kind::Word},
      {"fIgnoreHKCU", Kind::Number},
      {"pvDefaultData", Kind::Word},
      {"dwDefaultDataSize", Kind::Number}}},
    {"SHRegGetUSValueA",
     {{"pszSubKey", Kind::Text},
      {"pszValue", Kind::Text},
      {"pdwType", Kind::Word},
      {"pvData", Kind::Word},
      {"pcbData", Kind::Word},
      {"fIgnoreHKCU", Kind::Number},
      {"pvDefaultData", Kind::Word},
      {"dwDefaultDataSize", Kind::Number}}},
    {"SHRegCloseUSKey", {{"hUSKey", Kind::Word}}},
    {"SHDeleteKeyA", {{"hkey", Kind::Word}, {"pszSubKey", Kind::Text}}},
    {"wsprintfA", {{"lpOut", Kind::Word}, {"lpFmt", Kind::Text}}},
    {"lstrlenA", {{"lpString", Kind::Text}}},
    {"MessageBoxA",
     {{"hWnd", Kind::Word},
      {"lpText", Kind::Text},
      {"lpCaption", Kind::Text},
      {"uType", Kind::Number}}},
    {"ExitProcess", {{"uExitCode", Kind::Number}}},
};

const Service* serviceNamed(const std::string& name) {
  for (const Service& service : services)
    if (name == service.name) return &service;
  return nullptr;
}

// "call", "jmp": the branch an instruction is, without the prefixes objdump
// writes before it ("rex.W jmp ...", a tail call of the x64 build).
std::string branch(const Instruction& instruction) {
  Operands parsed = operandsOf(instruction.intel);
  while ((parsed.mnemonic == "rex.W" || parsed.mnemonic == "bnd" || parsed.mnemonic == "notrack") &&
         !parsed.operands.empty()) {
    parsed = operandsOf(
        instruction.intel.substr(instruction.intel.find(parsed.mnemonic) + parsed.mnemonic.size()));
  }
  return parsed.mnemonic == "call" || parsed.mnemonic == "jmp" ? parsed.mnemonic : "";
}

// The branch's one operand, as objdump writes it in the Intel order.
std::string target(const Instruction& instruction) {
  const std::string& text = instruction.intel;
  const auto at = text.find(branch(instruction));
  const Operands parsed = operandsOf(text.substr(at));
  return parsed.operands.empty() ? "" : parsed.operands[0];
}

// Where a call through an import slot found the service's address.
struct Slot {
  std::string service;
  Address slot = 0;
  std::string throughRegister;  // "RBX" when the call went through a register
};

Slot slotOfCall(Session& session, const Instruction& instruction) {
  const Listing& listing = session.listing();
  const std::string operand = target(instruction);
  if (operand.find('[') != std::string::npos || operand.find("ds:") != std::string::npos) {
    const auto slot = memoryOperandAddress(instruction, session.registers());
    if (slot && !listing.importAt(*slot).empty()) return {listing.importAt(*slot), *slot, ""};
    return {};
  }
  const auto address = registerValue(session.registers(), operand, instruction.next);
  if (!address) return {};
  // The register holds what the compiler loaded from a slot: the service
  // whose slot holds that address.
  for (const Symbol& symbol : listing.symbols()) {
    if (symbol.kind != Symbol::Import) continue;
    try {
      if (session.readWord(symbol.address) == *address) {
        std::string name = operand;
        for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return {symbol.name, symbol.address, name};
      }
    } catch (const std::exception&) {
    }
  }
  return {};
}

}  // namespace

bool shownService(const std::string& name) {
  return serviceNamed(name) != nullptr;
}

std::string serviceCalledAt(Session& session, const Instruction& instruction) {
  if (branch(instruction).empty()) return "";
  // A routine called by its name: on Linux the services' stand-ins.
  const std::string written = viewText(instruction.intel, Syntax::Intel);
  const std::string name = written.substr(written.rfind(' ') + 1);
  if (const Symbol* routine = session.listing().routine(name);
      routine != nullptr && routine->kind == Symbol::Entry)
    return name;
  return slotOfCall(session, instruction).service;
}

std::string serviceArguments(Session& session, const std::string& name) {
  const Service* service = serviceNamed(name);
  if (service == nullptr) return "";
  std::string said;
  int index = 0;
  for (const Parameter& parameter : service->parameters) {
    if (!said.empty()) said += ", ";
    const std::uint64_t value = argument(session, index);
    const std::string place = argumentPlace(index, parameter.kind == Kind::Number);
    ++index;
    if (parameter.kind == Kind::Text && value != 0)
      said +=
          std::string(parameter.name) + " in " + place + " " + shownText(session.readCText(value));
    else
      said += std::string(parameter.name) + " in " + place + " = " +
              hexUpper(parameter.kind == Kind::Number ? value & 0xFFFFFFFF : value);
  }
  if (name == "wsprintfA") said += ", ... (the values the format names)";
  return said;
}

ServiceCall stepOverService(Session& session, const Instruction& call, const std::string& name,
                            bool shadow) {
  ServiceCall done;
  session.say(
      column(session.shown(call), name + "'s parameters: " + serviceArguments(session, name)));
  if (windowsBuild) {
    const Slot slot = slotOfCall(session, call);
    if (slot.slot != 0) {
      const std::string address = hex(session.readWord(slot.slot));
      session.say(column(
          "", slot.throughRegister.empty()
                  ? "to " + address + ", " + name + "'s address, read from its import slot at " +
                        hex(slot.slot) + ", where the loader put it"
                  : "to " + slot.throughRegister + " = " + address + ", " + name +
                        "'s address, which the compiler loaded from its import slot at " +
                        hex(slot.slot)));
    }
  }
  if (shadowSpace && shadow)
    session.say(column("", "the 32 bytes from RSP up are " + name +
                               "'s shadow space, where it may keep its four register parameters"));
  if (name == "ExitProcess") {
    session.step();  // it does not return: the program ends in it
    return done;
  }
  const Address stackBefore = session.registers().sp;
  const bool jump = branch(call) == "jmp";
  session.stepOverCall();
  if (!session.running()) return done;
  const auto result = std::to_string(session.registers().ax & 0xFFFFFFFF);
  session.say(column("", (name == "MessageBoxA" ? "the box was closed: " : "") + name +
                             " returned " + result + " in EAX"));
  if (stackParameters && !jump) {
    // The call pushed the return address and the return popped it: what
    // else ESP moved by, the service took off.
    const Address stackAfter = session.registers().sp;
    done.popped = stackAfter - stackBefore;
    session.say(column(
        "", done.popped != 0
                ? "ESP " + hex(stackBefore) + " -> " + hex(stackAfter) + ": stdcall, " + name +
                      " took its " + std::to_string(done.popped) +
                      " bytes of parameters off the stack as it returned"
                : "ESP " + hex(stackAfter) + " as before the call: " + name +
                      " is cdecl (it takes any number of parameters), and the caller owns their "
                      "space"));
  }
  return done;
}

void watchServiceCalls(Session& session) {
  auto count = std::make_shared<int>(0);
  bool found = false;
  const Listing& listing = session.listing();
  // Linux: at the entry of each service's stand-in, a routine of the
  // program: the program's calls land there, whichever routine makes them.
  for (const Service& service : services) {
    const Symbol* standIn = listing.routine(service.name);
    if (standIn == nullptr || standIn->kind != Symbol::Entry) continue;
    found = true;
    const std::string said = service.name;
    session.stopAt(standIn->address, [&session, count, said] {
      session.say("  step " + std::to_string(++*count) + ": " + said);
      session.step();
    });
  }
  if (found) return;
  // Windows: the services lie in the system's DLLs. The view stops at each
  // call (or tail jump) of the program's own routines through an import
  // slot, or through a register, which may hold what was loaded from one.
  bool imports = false;
  for (const Symbol& symbol : listing.symbols()) imports = imports || symbol.kind == Symbol::Import;
  for (const Symbol& routine : listing.symbols()) {
    if (routine.kind != Symbol::Routine) continue;
    for (const Instruction* instruction : listing.instructionsOf(routine)) {
      if (branch(*instruction).empty()) continue;
      const std::string operand = target(*instruction);
      const bool throughMemory = operand.find("PTR") != std::string::npos;
      const bool throughRegister = registerValue(Registers{}, operand, 0).has_value();
      if (!throughMemory && !throughRegister) continue;
      found = found || (throughMemory && !serviceCalledAt(session, *instruction).empty()) ||
              (throughRegister && imports);
      const Instruction& call = *instruction;
      session.stopAt(call.address, [&session, &call, count] {
        const std::string name = serviceCalledAt(session, call);
        if (!shownService(name)) {
          session.step();  // another call through a register: the view follows it
          return;
        }
        session.say("  step " + std::to_string(++*count) + ": " + name);
        stepOverService(session, call, name);
      });
    }
  }
  if (!found) session.missed("a call of a Windows service");
}

}  // namespace step
