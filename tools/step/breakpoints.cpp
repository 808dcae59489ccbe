/*
 * Keeps one map from address to replaced byte, and each operation consults it. An entry lasts from
 * set to clear, also between lift and rearm, while the int3 is out of the code.
 */
#include "tools/step/breakpoints.h"

#include <utility>

namespace step {

namespace {

const std::uint8_t int3 = 0xCC;

}  // namespace

Breakpoints::Breakpoints(ReadByte readByte, WriteByte writeByte)
    : readByte_(std::move(readByte)), writeByte_(std::move(writeByte)) {}

void Breakpoints::set(Address address) {
  if (has(address)) return;  // the byte there is our int3, not the program's
  const std::uint8_t original = readByte_(address);
  writeByte_(address, int3);
  // Recorded only after the write: if either callback throws, no breakpoint is listed.
  saved_[address] = original;
}

void Breakpoints::clear(Address address) {
  const auto at = saved_.find(address);
  if (at == saved_.end()) return;
  writeByte_(address, at->second);
  saved_.erase(at);
}

bool Breakpoints::has(Address address) const {
  return saved_.count(address) != 0;
}

bool Breakpoints::lift(Address address) {
  const auto at = saved_.find(address);
  if (at == saved_.end()) return false;
  writeByte_(address, at->second);
  return true;
}

void Breakpoints::rearm(Address address) {
  if (has(address)) writeByte_(address, int3);
}

void Breakpoints::patchSavedBytes(Address address, std::uint8_t* buffer, std::size_t size) const {
  // With address 0x1000 and size 8, a breakpoint at 0x1003 changes buffer[3]; one at 0x1008 is
  // outside.
  for (const auto& [at, byte] : saved_)
    if (at >= address && at - address < size) buffer[at - address] = byte;
}

}  // namespace step
