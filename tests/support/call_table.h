// Expected service-call sequences as tables, compared entry by entry with what
// the recording stand-in recorded; a mismatch is reported as the first row
// that differs, with both sides written out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/recording/recording.h"

namespace calls {

struct Arg {
  enum class Kind { Number, Text, NullText, AnyAddress, NullAddress };
  Kind kind;
  std::uint64_t number = 0;
  std::string text;
};

inline Arg num(std::uint64_t value) {
  return Arg{Arg::Kind::Number, value, {}};
}
inline Arg text(std::string bytes) {
  return Arg{Arg::Kind::Text, 0, std::move(bytes)};
}
inline Arg nullText() {
  return Arg{Arg::Kind::NullText, 0, {}};
}
inline Arg anyAddress() {
  return Arg{Arg::Kind::AnyAddress, 0, {}};
}
inline Arg nullAddress() {
  return Arg{Arg::Kind::NullAddress, 0, {}};
}

struct Row {
  std::string service;
  std::vector<Arg> args;
};

// Shorthands for the rows every program has.
inline Row messageBox(std::string text, std::string caption, std::uint32_t style) {
  return Row{
      "MessageBoxA",
      {nullAddress(), calls::text(std::move(text)), calls::text(std::move(caption)), num(style)}};
}
inline Row exitProcess(std::uint32_t code) {
  return Row{"ExitProcess", {num(code)}};
}
inline Row cpuid() {
  return Row{"CPUID", {num(1)}};
}

std::string describe(const recording::Call& call);
std::string describe(const Row& row);

::testing::AssertionResult sameCalls(const std::vector<recording::Call>& actual,
                                     const std::vector<Row>& expected);

// The recorded calls of one service, in order.
std::vector<recording::Call> callsTo(const std::string& service);

}  // namespace calls
