// Matching the stepping view's output: fragments that must stand on one line
// each, those lines in a given order; runs of blanks count as one, so that
// the view's column widths are not part of what a test expects.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace step_lines {

inline std::string collapseBlanks(const std::string& line) {
  std::string out;
  for (char ch : line)
    if (ch != ' ' || out.empty() || out.back() != ' ') out += ch;
  return out;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(collapseBlanks(line));
  return lines;
}

inline ::testing::AssertionResult showsInOrder(
    const std::string& output, const std::vector<std::vector<std::string>>& expected) {
  const auto lines = linesOf(output);
  std::size_t next = 0;
  for (const auto& fragments : expected) {
    bool found = false;
    for (; next < lines.size() && !found; ++next) {
      found = true;
      for (const auto& fragment : fragments)
        if (lines[next].find(collapseBlanks(fragment)) == std::string::npos) found = false;
    }
    if (!found) {
      std::string wanted;
      for (const auto& fragment : fragments) wanted += "[" + fragment + "] ";
      return ::testing::AssertionFailure()
             << "no line holding " << wanted << "after the lines matched before it; the view:\n"
             << output;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace step_lines
