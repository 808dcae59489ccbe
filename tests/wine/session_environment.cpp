// The Wine suite's session (display, prefix) around every test of the
// program it is linked into: the Linux suite, and each Windows driver.
#include <gtest/gtest.h>

#include <string>

#include "tests/wine/wine_session.h"

namespace {

class WineSession : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    if (!wine::startSession(error)) FAIL() << error;
  }
  void TearDown() override { wine::endSession(); }
};

const auto* const session = ::testing::AddGlobalTestEnvironment(new WineSession);

}  // namespace
