// block_copy: copyBlocks' parameters; each pass of its block loop, the two
// 8-byte loads into the SSE2 registers' low halves and the two stores, with
// where they land; the rep movsb tail with its count; the destination after.
#include <algorithm>
#include <memory>

#include "tools/step/calling_convention.h"
#include "tools/step/notation.h"
#include "tools/step/watchers.h"

namespace step {

namespace {

// The XMM register an operand names (1 for "xmm1"), or -1.
int xmmRegister(const std::string& operand) {
  if (operand.size() == 4 && operand.starts_with("xmm") && operand[3] >= '0' && operand[3] <= '7')
    return operand[3] - '0';
  return -1;
}

bool eightBytesInMemory(const std::string& operand) {
  return operand.starts_with("QWORD PTR [");
}

struct Copy {
  std::uint64_t pass = 0;
  Address source = 0, destination = 0;
  std::uint32_t count = 0;
};

// An address of the copy, named from the start of the source or the
// destination it lies in: "phrase + 48" also where a block ends right at the
// end of the phrase (one past it, where the listing names nothing).
std::string nameInCopy(const Session& session, const Copy& copy, Address address) {
  for (const Address start : {copy.source, copy.destination}) {
    if (address < start || address > start + copy.count) continue;
    const std::string base = session.nameOf(start);
    const Address offset = address - start;
    return offset == 0 ? base : base + " + " + std::to_string(offset);
  }
  return session.nameOf(address);
}

}  // namespace

void watchBlockCopy(Session& session) {
  const Symbol* copyBlocks = session.listing().routine("copyBlocks");
  if (copyBlocks == nullptr) {
    session.missed("copyBlocks, the block copy");
    return;
  }
  auto copy = std::make_shared<Copy>();
  session.stopAt(copyBlocks->address, [&session, copy] {
    copy->pass = 0;
    copy->source = parameter(session, 0);
    copy->destination = parameter(session, 1);
    copy->count = static_cast<std::uint32_t>(parameter(session, 2));
    session.say(copyEntryLine(session.nameOf(copy->source), session.nameOf(copy->destination),
                              copy->count));
    session.step();
  });

  bool loads = false, stores = false, tail = false;
  for (const Instruction* instruction : session.listing().instructionsOf(*copyBlocks)) {
    const Instruction& at = *instruction;
    const Operands parsed = operandsOf(at.intel);
    const bool movq = parsed.mnemonic == "movq" && parsed.operands.size() == 2;
    const bool xmm =
        std::any_of(parsed.operands.begin(), parsed.operands.end(),
                    [](const std::string& operand) { return xmmRegister(operand) >= 0; });
    if (movq && xmmRegister(parsed.operands[0]) >= 0 && eightBytesInMemory(parsed.operands[1])) {
      // The first load of the loop begins a pass.
      const bool first = !loads;
      loads = true;
      const int number = xmmRegister(parsed.operands[0]);
      session.stopAt(at.address, [&session, &at, copy, first, number] {
        if (first) session.say(copyBlockLine(++copy->pass, copy->count >> 4));
        const Address address = memoryOperandAddress(at, session.registers()).value_or(0);
        const std::uint64_t before = session.xmmLow(number);
        session.step();
        session.say(copyLoadLine(session.shown(at), nameInCopy(session, *copy, address),
                                 session.read(address, 8), number, before, session.xmmLow(number)));
      });
    } else if (movq && xmmRegister(parsed.operands[1]) >= 0 &&
               eightBytesInMemory(parsed.operands[0])) {
      stores = true;
      const int number = xmmRegister(parsed.operands[1]);
      session.stopAt(at.address, [&session, &at, copy, number] {
        const Address address = memoryOperandAddress(at, session.registers()).value_or(0);
        const std::string before = session.read(address, 8);
        session.step();
        session.say(copyStoreLine(session.shown(at), number, session.xmmLow(number),
                                  nameInCopy(session, *copy, address), before,
                                  session.read(address, 8)));
      });
    } else if (parsed.mnemonic == "rep movs") {
      tail = true;
      session.stopAt(at.address, [&session, &at, copy] {
        const Registers registers = session.registers();
        const std::uint64_t count = wordSize == 8 ? registers.cx : registers.cx & 0xFFFFFFFF;
        // One byte a step: the processor repeats the move count times.
        for (int moves = 0; session.running() && session.pc() == at.address && moves <= 16; ++moves)
          session.step();
        session.say(copyTailLine(session.shown(at), wordSize == 8 ? "RCX" : "ECX", count,
                                 nameInCopy(session, *copy, registers.si),
                                 nameInCopy(session, *copy, registers.di),
                                 session.read(registers.di, count)));
        const Address end = copy->destination + copy->count;
        session.say(copyResultLine(copy->count, session.nameOf(copy->destination),
                                   session.read(copy->destination, copy->count),
                                   session.read(end, 8)));
      });
    } else if (xmm) {
      session.missed(viewText(at.intel, Syntax::Intel) +
                     ": the view follows 8-byte moves between memory and an XMM register's "
                     "low half (movq)");
    }
  }
  if (!loads) session.missed("the block loads: 8-byte loads into XMM registers (movq xmm,...)");
  if (!stores) session.missed("the block stores: 8-byte stores of XMM registers (movq ...,xmm)");
  if (!tail) session.missed("the tail: rep movsb");
}

}  // namespace step
