/*
 * Compares recorded calls with expected rows and writes both sides out in one notation when they
 * differ. sameCalls walks the two lists in step, leaving each pair to the matches overloads, which
 * check the service, the argument count and then every argument. Only on a mismatch do the
 * describe overloads build text, through quotedBytes and hex.
 */
#include "tests/support/call_table.h"

#include <cstdio>

namespace calls {

static std::string quotedBytes(std::string_view bytes) {
  std::string out = "\"";
  // Taken as unsigned so that a byte such as 0xE9 prints as \xE9; a negative char would be widened
  // to a long run of F digits.
  for (unsigned char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

static std::string hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
  return buffer;
}

static std::string describe(const recording::Value& value) {
  using Kind = recording::Value::Kind;
  switch (value.kind) {
    case Kind::Number:
      return hex(value.number);
    case Kind::Text:
      return quotedBytes(value.text);
    case Kind::NullText:
      return "NULL";
    case Kind::Address:
      return value.number == 0 ? "NULL" : "&" + hex(value.number);
  }
  return "?";
}

static std::string describe(const Arg& arg) {
  switch (arg.kind) {
    case Arg::Kind::Number:
      return hex(arg.number);
    case Arg::Kind::Text:
      return quotedBytes(arg.text);
    case Arg::Kind::NullText:
      return "NULL";
    case Arg::Kind::AnyAddress:
      return "&(any)";
    case Arg::Kind::NullAddress:
      return "NULL";
  }
  return "?";
}

std::string describe(const recording::Call& call) {
  std::string out = std::string(call.service) + "(";
  for (std::size_t i = 0; i < call.argumentCount; ++i)
    out += (i ? ", " : "") + describe(call.arguments[i]);
  return out + ")";
}

std::string describe(const Row& row) {
  std::string out = row.service + "(";
  for (std::size_t i = 0; i < row.args.size(); ++i) out += (i ? ", " : "") + describe(row.args[i]);
  return out + ")";
}

// The kinds must agree before values count: num(0) does not match a null address. A null text and
// a null address do not match each other either, though both are printed as NULL.
static bool matches(const recording::Value& value, const Arg& arg) {
  using Kind = recording::Value::Kind;
  switch (arg.kind) {
    case Arg::Kind::Number:
      return value.kind == Kind::Number && value.number == arg.number;
    case Arg::Kind::Text:
      return value.kind == Kind::Text && value.text == arg.text;
    case Arg::Kind::NullText:
      return value.kind == Kind::NullText;
    case Arg::Kind::AnyAddress:
      return value.kind == Kind::Address && value.number != 0;
    case Arg::Kind::NullAddress:
      return value.kind == Kind::Address && value.number == 0;
  }
  return false;
}

static bool matches(const recording::Call& call, const Row& row) {
  // The sizes are compared first because the loop indexes the call's arguments by the row's
  // length.
  if (call.service != row.service || call.argumentCount != row.args.size()) return false;
  for (std::size_t i = 0; i < row.args.size(); ++i)
    if (!matches(call.arguments[i], row.args[i])) return false;
  return true;
}

::testing::AssertionResult sameCalls(const std::vector<recording::Call>& actual,
                                     const std::vector<Row>& expected) {
  // Runs to the end of the longer list, so a missing or surplus call is a difference too. With
  // three recorded calls and two rows, the third pass has no row and reports call 3 against "(no
  // further call)". Two empty lists are equal.
  for (std::size_t i = 0; i < actual.size() || i < expected.size(); ++i) {
    const bool haveActual = i < actual.size();
    const bool haveExpected = i < expected.size();
    if (haveActual && haveExpected && matches(actual[i], expected[i])) continue;
    auto failure = ::testing::AssertionFailure();
    failure << "call " << i + 1 << " differs\n  expected: "
            << (haveExpected ? describe(expected[i]) : "(no further call)")
            << "\n  actual:   " << (haveActual ? describe(actual[i]) : "(no further call)")
            << "\nall recorded calls:";
    for (std::size_t k = 0; k < actual.size(); ++k)
      failure << "\n  " << k + 1 << ". " << describe(actual[k]);
    return failure;
  }
  return ::testing::AssertionSuccess();
}

// A name that was never recorded gives an empty vector, not a failure, so a misspelt service looks
// like one that was not called.
std::vector<recording::Call> callsTo(const std::string& service) {
  std::vector<recording::Call> found;
  for (const auto& call : recording::calls())
    if (call.service == service) found.push_back(call);
  return found;
}

}  // namespace calls
