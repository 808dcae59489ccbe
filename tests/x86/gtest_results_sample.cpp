// A GoogleTest program whose cases pass, skip and fail as their names say:
// GoogleTest's own JSON output for the tests of tests/x86/gtest_results.py
// (run with --gtest_filter to choose the cases).
#include <gtest/gtest.h>

#include <string>

TEST(Sample, Passes) {
  SUCCEED();
}

TEST(Sample, SkipsAsListed) {
  GTEST_SKIP() << "a difference the list names";
}

TEST(Sample, SkipsUnlisted) {
  GTEST_SKIP() << "a difference nobody listed";
}

// Its message holds a Windows-1252 letter, as a program's text would.
TEST(Sample, Fails) {
  EXPECT_EQ(std::string("Mi funci\xF3n"), "another text");
}
