// reg_edit against the recording stand-in: the exact calls in their order,
// whatever the registry answers, and the three boxes always in order.
#include <gtest/gtest.h>

#include "platform/recording/registry_recording.h"
#include "tests/support/box_answers.h"
#include "tests/support/call_table.h"
#include "tests/support/case_names.h"

using namespace calls;

namespace {

const std::string keyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ejemplos";
const std::string text1 = "Hola programadores";
const std::string text2 = "TOV es mi favorito";
const std::string number1("\x04\x03\x02\x01", 4);
// HKEY_LOCAL_MACHINE: 0x80000002, sign-extended to the width of a handle as
// Windows defines it.
const std::uint64_t localMachine =
    static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(0x80000002u)));

std::vector<Row> expectedCalls(std::uint64_t handle) {
  return {
      {"SHRegCreateUSKeyA", {text(keyPath), num(0x1F003F), num(0), anyAddress(), num(4)}},
      {"lstrlenA", {text(text1)}},
      {"SHRegWriteUSValueA", {num(handle), text("Texto 1"), num(1), text(text1), num(18), num(4)}},
      {"lstrlenA", {text(text2)}},
      {"SHRegWriteUSValueA", {num(handle), text("Texto 2"), num(1), text(text2), num(18), num(4)}},
      {"lstrlenA", {text(number1)}},
      {"SHRegWriteUSValueA",
       {num(handle), text("N\xFAmero 1"), num(4), text(number1), num(4), num(4)}},
      messageBox("Creaci\xF3n y asignaci\xF3n finalizadas", "R_317q - Resultado 1", 0x40),
      {"SHRegDeleteUSValueA", {num(handle), text("Texto 2"), num(0x10)}},
      {"SHRegCloseUSKey", {num(handle)}},
      messageBox("Eliminaci\xF3n de 1 VALOR terminada", "R_317q - Resultado 2", 0x40),
      {"SHDeleteKeyA", {num(localMachine), text(keyPath)}},
      messageBox("Eliminaci\xF3n de 1 SUBCLAVE terminada", "R_317q - Resultado 3", 0x40),
      exitProcess(0)};
}

struct EditCase {
  const char* name;
  LSTATUS createResult;
  LSTATUS otherResults;  // writes, value delete, close and key delete
  std::uintptr_t handleGiven;
  std::uint64_t handleUsed;  // what the later calls pass
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

const EditCase editCases[] = {
    {"every call succeeds", ERROR_SUCCESS, ERROR_SUCCESS, 0x5A0, 0x5A0},
    {"another handle value", ERROR_SUCCESS, ERROR_SUCCESS, 0x7FFF0010, 0x7FFF0010},
    // No right to write under HKEY_LOCAL_MACHINE: the handle stays zero, and
    // every later call is still made with it.
    {"create refused", ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, 0x5A0, 0},
    {"create succeeds, the rest fails", ERROR_SUCCESS, ERROR_ACCESS_DENIED, 0x5A0, 0x5A0},
    {"the registry is broken", ERROR_BADDB, ERROR_BADDB, 0x5A0, 0},
};

class RegEdit : public ::testing::TestWithParam<EditCase> {};

// The key handle is a static of the program: each run gets a fresh process.
TEST_P(RegEdit, MakesEveryCallInOrderAndShowsTheThreeBoxes) {
  const EditCase& c = GetParam();
  recording::reset();
  auto& registry = recording::registryScript();
  registry.createResult = c.createResult;
  registry.handleGiven = reinterpret_cast<HUSKEY>(c.handleGiven);
  registry.writeResult = registry.deleteValueResult = c.otherResults;
  registry.closeResult = registry.deleteKeyResult = c.otherResults;

  auto run = recording::runProgramFresh();

  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(sameCalls(recording::calls(), expectedCalls(c.handleUsed)));
}

INSTANTIATE_TEST_SUITE_P(RegistryAnswers, RegEdit, ::testing::ValuesIn(editCases), caseName);

// The three boxes answer as the user closed them; the run does not look.
TEST(RegEditBoxes, GoOnTheSameWhicheverWayTheyAreClosed) {
  EXPECT_TRUE(sameRunWhicheverWayTheBoxesAreClosed(
      expectedCalls(0x5A0), [] {}, recording::runProgramFresh));
}

}  // namespace
