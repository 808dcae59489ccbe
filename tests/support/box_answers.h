// The answers a message box can give. The programs never look at a box's
// answer: a run goes on the same whichever way the user closed the box, or
// when the box could not be shown at all.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/recording/recording.h"
#include "tests/support/call_table.h"

namespace calls {

struct BoxAnswer {
  const char* name;
  int value;
};

inline constexpr BoxAnswer boxAnswers[] = {
    {"OK", IDOK},
    {"closed with Cancel or its close control", 2},  // IDCANCEL
    {"answered No", 7},                              // IDNO
    {"not shown at all", 0},                         // the call failed
};

// Runs the program once with every box answering each of boxAnswers in turn,
// its script otherwise set by `prepare` (after recording::reset()), and
// compares every run with the one expected table: each must exit with 0
// after exactly the expected calls. A difference is reported with the answer
// of the run that showed it. `run` is recording::runProgramFresh for a
// program whose statics must start zeroed.
inline ::testing::AssertionResult sameRunWhicheverWayTheBoxesAreClosed(
    const std::vector<Row>& expected, const std::function<void()>& prepare = [] {},
    recording::RunResult (*run)() = recording::runProgram) {
  for (const BoxAnswer& answer : boxAnswers) {
    recording::reset();
    prepare();
    recording::script().messageBoxAnswer = answer.value;
    const recording::RunResult result = run();
    if (!result.exited)
      return ::testing::AssertionFailure()
             << "boxes " << answer.name << ": the program did not exit (signal " << result.signal
             << ")";
    if (result.exitCode != 0)
      return ::testing::AssertionFailure()
             << "boxes " << answer.name << ": exit code " << result.exitCode << ", not 0";
    ::testing::AssertionResult same = sameCalls(recording::calls(), expected);
    if (!same)
      return ::testing::AssertionFailure() << "boxes " << answer.name << ": " << same.message();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace calls
