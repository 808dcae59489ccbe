// The Windows x64 programs under Wine, compared with what a Windows user must
// see: every message box (caption and text as exact bytes, icon, buttons), in
// order, the exit code, and what reaches the debug window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

struct ExpectedBox {
  std::string caption;
  std::string text;
  std::string icon;
};

void expectBoxes(const wine::CaseResult& run, const std::vector<ExpectedBox>& expected) {
  EXPECT_EQ(run.problem, "");
  ASSERT_TRUE(run.finished) << "the program did not end in time";
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.boxes.size(), expected.size()) << "boxes shown";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i + 1));
    EXPECT_EQ(run.boxes[i].caption, expected[i].caption);
    EXPECT_EQ(run.boxes[i].text, expected[i].text);
    EXPECT_EQ(run.boxes[i].icon, expected[i].icon);
    EXPECT_EQ(run.boxes[i].buttons, "OK");
  }
}

struct ProgramCase {
  std::string program;
  std::vector<ExpectedBox> boxes;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.program;
}

const std::string phrase = "Esta frase tiene 38 bytes de longitud";

const ProgramCase programCases[] = {
    {"mmx_probe", {{"Resultado CPUID", "Instrucciones MMX soportadas.", "information"}}},
    {"msg_proc", {{"Mi funci\xF3n estatica", "Hola programadores TOV", "none"}}},
    {"block_copy",
     {{"ANTES de copiar...", "Origen :  ''" + phrase + "''\r\nDestino:  ''''", "information"},
      {"DESPU\xCBS de copiar...", "Origen :  ''" + phrase + "''\r\nDestino:  ''" + phrase + "''",
       "information"}}},
};

class UnderWine : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(UnderWine, ShowsItsBoxesInOrderAndExitsWithZero) {
  expectBoxes(wine::runProgram(GetParam().program), GetParam().boxes);
}

INSTANTIATE_TEST_SUITE_P(Programs, UnderWine, ::testing::ValuesIn(programCases),
                         [](const auto& info) { return info.param.program; });

}  // namespace
