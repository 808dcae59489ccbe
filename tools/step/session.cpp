#include "tools/step/session.h"

#include <cstdio>

#include "tools/step/fxsave.h"
#include "tools/step/notation.h"

namespace step {

Session::Session(Debuggee& program, const Listing& listing, const Settings& settings)
    : program_(program), listing_(listing), settings_(settings) {}

void Session::say(const std::string& line) {
  // The program writes to the same standard output, and it runs only between
  // the view's lines: each line goes out before the program moves on.
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Session::stopAt(Address address, Handler handler) {
  if (handlers_.emplace(address, std::move(handler)).second) program_.setBreakpoint(address);
}

void Session::afterStop(const Stop& stop) {
  if (stop.kind == Stop::Ended) {
    running_ = false;
    end_ = stop;
  }
}

void Session::runToTheEnd() {
  while (running_) {
    afterStop(program_.resume());
    // A handler steps past its instruction; where that lands on another
    // watched instruction, its handler runs at once (resuming from there
    // would run that instruction without stopping).
    while (running_) {
      const auto handler = handlers_.find(pc());
      if (handler == handlers_.end()) break;
      handler->second();
    }
  }
}

void Session::step() {
  if (running_) afterStop(program_.singleStep());
}

void Session::setBreakpoint(Address address) {
  if (handlers_.count(address) == 0) program_.setBreakpoint(address);
}

void Session::clearBreakpoint(Address address) {
  if (handlers_.count(address) == 0) program_.clearBreakpoint(address);
}

void Session::runTo(Address address) {
  // Never by single steps: a processor in a virtual machine may run CPUID,
  // which the host carries out for it, together with the next instruction as
  // one single step. Run freely, the program stops at the breakpoint.
  // Another watched instruction on the way is passed: the watchers never
  // run to a place beyond one of their own.
  if (!running_ || pc() == address) return;
  setBreakpoint(address);
  while (running_) {
    afterStop(program_.resume());
    if (running_ && pc() == address) break;
  }
  if (running_) clearBreakpoint(address);
}

void Session::stepOverCall() {
  step();  // into the routine: its return address is on the stack
  if (running_) runTo(readWord(registers().sp));
}

std::string Session::read(Address address, std::size_t size) {
  const auto bytes = program_.readMemory(address, size);
  return std::string(bytes.begin(), bytes.end());
}

std::uint64_t Session::readQword(Address address) {
  const std::string bytes = read(address, 8);
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint64_t Session::readWord(Address address) {
  const std::uint64_t value = readQword(address);
  return wordSize == 8 ? value : value & 0xFFFFFFFF;
}

std::string Session::readCText(Address address) {
  std::string text;
  // A text may end right before memory the program cannot read: a byte at a time
  // past the first 64.
  try {
    text = read(address, 64);
  } catch (const std::exception&) {
  }
  while (text.find('\0') == std::string::npos && text.size() < 256) {
    try {
      text += read(address + text.size(), 1);
    } catch (const std::exception&) {
      break;
    }
  }
  return text.substr(0, text.find('\0'));
}

std::uint64_t Session::mm0() {
  return step::mm0(program_.fxsave());
}

std::uint64_t Session::xmmLow(int number) {
  return step::xmmLow(program_.fxsave(), number);
}

std::string Session::shown(const Instruction& instruction) const {
  return viewText(settings_.syntax == Syntax::Intel ? instruction.intel : instruction.att,
                  settings_.syntax, &listing_);
}

std::string Session::nameOf(Address address) const {
  const std::string name = listing_.nameAt(address);
  return name.empty() ? hex(address) : name;
}

std::string Session::describe(std::uint64_t value) {
  std::string name = listing_.nameAt(value);
  if (name.empty() && !frames.empty()) {
    // The stack: each frame from its return address's slot down to the next
    // frame's; the innermost down to the stack pointer.
    Address low = registers().sp;
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
      const Address high = frame->returnSlot + wordSize;
      if (value >= low && value < high) {
        name = "in " + frame->routine + "'s frame";
        break;
      }
      low = high;
    }
  }
  return hex(value) + (name.empty() ? "" : " (" + name + ")");
}

std::vector<CallFrame> Session::callersOf(const Symbol& routine, Address slot) {
  // A return address follows a call: the listing says which instruction
  // ends where the word begins, and which routine that call calls. Each
  // caller's return address lies higher on the stack than its callee's.
  std::vector<CallFrame> callers;
  const Address top = frames.empty() ? slot + 4096 * wordSize : frames.front().returnSlot;
  std::string callee = shortName(routine.name);
  for (Address at = slot; at < top; at += wordSize) {
    const Address word = readWord(at);
    const Instruction* call = listing_.instructionBefore(word);
    if (call == nullptr || call->mnemonic() != "call") continue;
    // The caller holds the call; its return address may lie past its end
    // (a call that never returns, raiseFailure's, is a routine's last).
    const Symbol* caller = listing_.routineHolding(call->address);
    if (caller == nullptr) continue;
    const std::string calls = viewText(call->intel, Syntax::Intel);
    if (calls != "call " + callee) continue;
    if (!callers.empty()) callers.back().returnSlot = at;
    callers.push_back({shortName(caller->name), 0});
    callee = shortName(caller->name);
    if (!frames.empty() && callee == frames.front().routine) break;
  }
  return callers;
}

}  // namespace step
