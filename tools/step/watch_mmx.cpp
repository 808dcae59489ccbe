// The MMX demos: every load of MM0, every instruction on MM0 with its memory
// operand (also one a learner put in place of those the demos use: paddb for
// paddq), every store of MM0; and CPUID, with what mmxSupported makes of it.
#include "tools/step/calling_convention.h"
#include "tools/step/notation.h"
#include "tools/step/watchers.h"

namespace step {

namespace {

// The MMX register an operand names (0 for "mm0"), or -1. "xmm0" is none.
int mmxRegister(const std::string& operand) {
  if (operand.size() == 3 && operand.starts_with("mm") && operand[2] >= '0' && operand[2] <= '7')
    return operand[2] - '0';
  return -1;
}

bool inMemory(const std::string& operand) {
  return operand.find('[') != std::string::npos || operand.find("ds:") != std::string::npos;
}

}  // namespace

void watchMmxDemo(Session& session) {
  const Symbol* main = session.listing().routine("WinMain");
  if (main == nullptr) {
    session.missed("WinMain, where the MMX instructions are");
    return;
  }
  bool load = false, operation = false, store = false;
  for (const Instruction* instruction : session.listing().instructionsOf(*main)) {
    const Operands parsed = operandsOf(instruction->intel);
    int onMm0 = 0, elsewhere = -1;
    for (const std::string& operand : parsed.operands) {
      const int number = mmxRegister(operand);
      if (number == 0) ++onMm0;
      if (number > 0) elsewhere = number;
    }
    if (elsewhere > 0) {
      session.missed(viewText(instruction->intel, Syntax::Intel) + ": it works on MM" +
                     std::to_string(elsewhere) + ", and the view follows MM0");
      continue;
    }
    if (onMm0 == 0) continue;
    const Instruction& at = *instruction;
    const bool movq = parsed.mnemonic == "movq" && parsed.operands.size() == 2;
    if (movq && parsed.operands[0] == "mm0" && inMemory(parsed.operands[1])) {
      load = true;
      session.stopAt(at.address, [&session, &at] {
        const Address source = memoryOperandAddress(at, session.registers()).value_or(0);
        const std::uint64_t before = session.mm0();
        session.step();
        session.say(mmxLoadLine(session.shown(at), session.nameOf(source),
                                session.readQword(source), before, session.mm0()));
      });
    } else if (movq && parsed.operands[1] == "mm0" && inMemory(parsed.operands[0])) {
      store = true;
      session.stopAt(at.address, [&session, &at] {
        const Address target = memoryOperandAddress(at, session.registers()).value_or(0);
        const std::uint64_t before = session.readQword(target);
        session.step();
        session.say(mmxStoreLine(session.shown(at), session.mm0(), session.nameOf(target), before,
                                 session.readQword(target)));
      });
    } else if (parsed.operands.size() == 2 && parsed.operands[0] == "mm0" &&
               inMemory(parsed.operands[1])) {
      // Any instruction on MM0 with a memory operand: PAND, PADDQ, or the
      // PADDB a learner put in its place.
      operation = true;
      const std::string mnemonic = parsed.mnemonic;
      session.stopAt(at.address, [&session, &at, mnemonic] {
        const Address source = memoryOperandAddress(at, session.registers()).value_or(0);
        const std::uint64_t operand = session.readQword(source);
        const std::uint64_t before = session.mm0();
        session.step();
        session.say(mmxOperationLine(session.shown(at), mnemonic, session.nameOf(source), operand,
                                     before, session.mm0()));
      });
    } else {
      session.missed(viewText(instruction->intel, Syntax::Intel) +
                     ": the view follows MM0 loaded from memory, worked on with a value in "
                     "memory, and stored to memory");
    }
  }
  if (!load) session.missed("a load of MM0 from memory (movq mm0,...) in WinMain");
  if (!operation) session.missed("an instruction on MM0 with a value in memory in WinMain");
  if (!store) session.missed("a store of MM0 into memory (movq ...,mm0) in WinMain");
}

void watchCpuid(Session& session) {
  // The view stops where mmxSupported begins: from there it runs to CPUID
  // (never single-stepping it, see Session::runTo), shows its answer, and
  // runs on to mmxSupported's return to show what the program made of it.
  const Listing& listing = session.listing();
  const Symbol* test = listing.routine("mmxSupported");
  const Instruction* asked = nullptr;
  for (const char* name : {"cpuidFeatureFlags", "mmxSupported"}) {
    if (const Symbol* routine = listing.routine(name))
      for (const Instruction* instruction : listing.instructionsOf(*routine))
        if (asked == nullptr && instruction->mnemonic() == "cpuid") asked = instruction;
  }
  if (test == nullptr || asked == nullptr) {
    session.missed(test == nullptr ? "mmxSupported, which asks CPUID"
                                   : "a cpuid instruction in cpuidFeatureFlags or mmxSupported");
    return;
  }
  std::vector<std::string> code;
  for (const Instruction* instruction : listing.instructionsOf(*test))
    code.push_back(instruction->intel);
  const std::optional<std::uint32_t> mask = testedMask(code);
  const Instruction& cpuid = *asked;
  session.stopAt(test->address, [&session, &cpuid, mask] {
    const Address back = session.readWord(session.registers().sp);
    session.runTo(cpuid.address);
    Registers registers = session.registers();
    const auto leaf = static_cast<std::uint32_t>(registers.ax);
    const auto before = static_cast<std::uint32_t>(registers.dx);
    session.runTo(cpuid.next);
    if (!session.running()) return;
    // CPUID writes EDX, and with it clears the upper half of RDX.
    registers = session.registers();
    const Settings& settings = session.settings();
    if (settings.hostCpuidEdx) registers.dx = *settings.hostCpuidEdx;
    if (settings.processor != nullptr)
      registers.dx = settings.processor->edx;
    else if (settings.cpuidEdx)
      registers.dx = *settings.cpuidEdx;
    session.setRegisters(registers);
    const auto after = static_cast<std::uint32_t>(registers.dx);
    session.say(cpuidLine(session.shown(cpuid), leaf, before, after, settings.processor,
                          settings.cpuidEdx.has_value()));
    // What the program makes of it is what it computes: the answer is read
    // from the routine's return value, the bit from its code.
    session.runTo(back);
    if (session.running())
      session.say(mmxSupportedLine(after, mask, (session.registers().ax & 0xFF) != 0));
  });
}

}  // namespace step
