// The answers a message box can give. The programs never look at a box's
// answer: a run goes on the same whichever way the user closed the box, or
// when the box could not be shown at all.
#pragma once

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

namespace calls {

struct BoxAnswer {
  const char* name;
  int value;
};

inline constexpr BoxAnswer boxAnswers[] = {
    {"OK", IDOK},
    {"closed_with_Cancel_or_its_close_control", 2},  // IDCANCEL
    {"answered_No", 7},                              // IDNO
    {"not_shown_at_all", 0},                         // the call failed
};

inline void PrintTo(const BoxAnswer& answer, std::ostream* os) {
  *os << answer.name << " (" << answer.value << ")";
}

inline std::string boxAnswerName(const ::testing::TestParamInfo<BoxAnswer>& info) {
  return info.param.name;
}

}  // namespace calls
