// Test names of parameterised cases, made from the cases' own labels, so
// that a listing or a failure names the case as its table does.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// A label as a test name: its letters and digits, and "_" for every other
// character (a test name may hold nothing else).
inline std::string testNameOf(std::string label) {
  for (char& c : label)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return label;
}

// For INSTANTIATE_TEST_SUITE_P: the case's `label`, or its `name` where it
// has no label, as the test's name.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    if constexpr (requires { info.param.label; })
      return testNameOf(info.param.label);
    else
      return testNameOf(info.param.name);
  }
};
inline constexpr CaseName caseName;
