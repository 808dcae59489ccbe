// A stepping session: the program under a back end, its listing, and the
// instructions the view watches. What the watchers (watchers.h) use to stop,
// step, read and say; everything here is the same on every build.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/step/back_end.h"
#include "tools/step/instruction_text.h"
#include "tools/step/lines.h"
#include "tools/step/listing.h"

namespace step {

// The machine word of the programs this step steps: a 32-bit program is
// stepped by a 32-bit step, as a 32-bit debugger debugs it.
inline constexpr unsigned wordSize = sizeof(void*);

// What the learner asked of the view.
struct Settings {
  Syntax syntax = Syntax::Intel;
  std::optional<std::uint32_t> cpuidEdx;  // EDX after CPUID, as the learner chose
  const Processor* processor = nullptr;   // a named processor's answer instead
  // Taken as this processor's own EDX answer, as if the view ran on another
  // one: it shows that what --cpu gives does not depend on the processor
  // (the tests set STEP_HOST_CPUID_EDX). No option of step.
  std::optional<std::uint32_t> hostCpuidEdx;
};

// A routine's part of the stack: it runs from where the routine's return
// address lies (returnSlot) down to the next routine's, or to the stack
// pointer for the innermost. A debugger's unwinder finds the same bounds.
struct CallFrame {
  std::string routine;  // "WinMain"
  Address returnSlot = 0;
};

class Session {
 public:
  Session(Debuggee& program, const Listing& listing, const Settings& settings);

  const Listing& listing() const { return listing_; }
  const Settings& settings() const { return settings_; }

  // --- what the view watches -----------------------------------------------------
  using Handler = std::function<void()>;
  // Stops at an instruction and runs the handler there, each time the program
  // reaches it; the handler steps past it.
  void stopAt(Address address, Handler handler);
  bool watching() const { return !handlers_.empty(); }
  // What the program exists to show that the view did not find in its code.
  void missed(const std::string& what) { missed_.push_back(what); }
  const std::vector<std::string>& misses() const { return missed_; }

  // Runs the program to its end, stopping at every instruction watched.
  void runToTheEnd();
  bool running() const { return running_; }
  const Stop& end() const { return end_; }

  // --- moving on -------------------------------------------------------------------
  void step();                  // one instruction
  void runTo(Address address);  // to an address, by a breakpoint there
  // Steps over a call: into it, then on to the return address it pushed.
  void stepOverCall();

  // --- reading -----------------------------------------------------------------------
  Registers registers() { return program_.registers(); }
  void setRegisters(const Registers& registers) { program_.setRegisters(registers); }
  Address pc() { return program_.registers().ip; }
  std::optional<Address> threadBlock() { return program_.threadBlock(); }
  std::string read(Address address, std::size_t size);
  std::uint64_t readWord(Address address);   // a machine word
  std::uint64_t readQword(Address address);  // 8 bytes
  std::string readCText(Address address);    // up to its NUL, at most 256 bytes
  std::uint64_t mm0();
  std::uint64_t xmmLow(int number);

  // The instruction as the view shows it, in the syntax asked for.
  std::string shown(const Instruction& instruction) const;
  // A value as the view describes it: "0x555555558030 (messageText)",
  // "0x7fffffffe240 (in WinMain's frame)", "0x1".
  std::string describe(std::uint64_t value);
  // The program's name for an address, or the address: "phrase + 16".
  std::string nameOf(Address address) const;

  // The routines whose frames the view knows, outermost first.
  std::vector<CallFrame> frames;
  // The routines that called the one whose return address lies at slot,
  // found on the stack up to the outermost frame known: each is the return
  // address of a call of the routine below it. Innermost first, each with
  // where its own return address lies (none for the outermost).
  std::vector<CallFrame> callersOf(const Symbol& routine, Address slot);

  void say(const std::string& line);

 private:
  void afterStop(const Stop& stop);
  void setBreakpoint(Address address);
  void clearBreakpoint(Address address);

  Debuggee& program_;
  const Listing& listing_;
  Settings settings_;
  std::map<Address, Handler> handlers_;
  std::vector<std::string> missed_;
  bool running_ = true;
  Stop end_;
};

}  // namespace step
