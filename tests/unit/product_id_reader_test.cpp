// reg_query and reg_get against the recording stand-in. This file is built
// twice, once with each program (READS_BY_QUERY says which): both must make
// their own calls and show the same box for every value the registry hands
// over.
#include <gtest/gtest.h>

#include "platform/recording/registry_recording.h"
#include "tests/support/box_answers.h"
#include "tests/support/call_table.h"
#include "tests/support/case_names.h"

using namespace calls;

// The test names say which program they ran.
#if READS_BY_QUERY
#define READER_PROGRAM RegQuery
#else
#define READER_PROGRAM RegGet
#endif

namespace {

const std::string keyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const std::string format = "El valor de [%s] es:  ''%s''";

std::vector<Row> expectedCalls(std::uint64_t handle, const std::string& shown) {
  const std::string message = "El valor de [ProductId] es:  ''" + shown + "''";
  std::vector<Row> rows;
#if READS_BY_QUERY
  rows.push_back({"SHRegOpenUSKeyA", {text(keyPath), num(0x20019), num(0), anyAddress(), num(1)}});
  rows.push_back({"SHRegQueryUSValueA",
                  {num(handle), text("ProductId"), anyAddress(), anyAddress(), anyAddress(), num(0),
                   nullAddress(), num(0)}});
  rows.push_back({"SHRegCloseUSKey", {num(handle)}});
#else
  (void)handle;
  rows.push_back({"SHRegGetUSValueA",
                  {text(keyPath), text("ProductId"), anyAddress(), anyAddress(), anyAddress(),
                   num(1), nullAddress(), num(0)}});
#endif
  rows.push_back({"wsprintfA", {anyAddress(), text(format), text("ProductId"), text(shown)}});
  rows.push_back(messageBox(message, "ProductId", 0x40));
  rows.push_back(exitProcess(0));
  return rows;
}

struct ValueCase {
  const char* name;
  LSTATUS readResult;
  DWORD type;
  std::string data;   // what the registry holds
  std::string shown;  // what the box shows of it
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string id = "55041-123-4567890-12345";
const std::string longest(199, 'x');  // with its NUL, the 200 bytes of the buffer
const std::string filling(200, 'y');  // the 200 bytes without a NUL
const std::string tooLong(201, 'z');

const ValueCase valueCases[] = {
    {"product id", ERROR_SUCCESS, REG_SZ, id + '\0', id},
    {"missing value", ERROR_FILE_NOT_FOUND, REG_SZ, id + '\0', ""},
    {"access refused", ERROR_ACCESS_DENIED, REG_SZ, id + '\0', ""},
    {"empty text", ERROR_SUCCESS, REG_SZ, std::string(1, '\0'), ""},
    {"text without its NUL", ERROR_SUCCESS, REG_SZ, "12345", "12345"},
    {"Windows-1252 text", ERROR_SUCCESS, REG_SZ, std::string("Versi\xF3n \xDA\0", 10),
     "Versi\xF3n \xDA"},
    // The type is never looked at: a number shows as the characters of its
    // bytes up to the first zero byte.
    {"dword", ERROR_SUCCESS, REG_DWORD, std::string("\x41\x42\x43\x44", 4), "ABCD"},
    {"dword with a zero low byte", ERROR_SUCCESS, REG_DWORD, std::string("\0\x42\x43\x44", 4), ""},
    {"199 characters", ERROR_SUCCESS, REG_SZ, longest + '\0', longest},
    // The read is offered exactly 200 bytes: 200 arrive, 201 do not.
    {"200 bytes without a NUL", ERROR_SUCCESS, REG_SZ, filling, filling},
    {"201 bytes", ERROR_SUCCESS, REG_SZ, tooLong + '\0', ""},
};

class ProductIdReader : public ::testing::TestWithParam<ValueCase> {};

// The value buffer is a static of the program: each run gets a fresh process.
TEST_P(ProductIdReader, ShowsTheValueReadInTheProductIdBox) {
  const ValueCase& c = GetParam();
  recording::reset();
  auto& registry = recording::registryScript();
  registry.readResult = c.readResult;
  registry.valueType = c.type;
  registry.valueData = c.data;

  auto run = recording::runProgramFresh();

  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(sameCalls(recording::calls(), expectedCalls(0x5A0, c.shown)));
}

INSTANTIATE_TEST_SUITE_P(READER_PROGRAM, ProductIdReader, ::testing::ValuesIn(valueCases),
                         caseName);

// The box's answer is not looked at: the program ends the same after it.
TEST(READER_PROGRAM, EndsTheSameWhicheverWayItsBoxIsClosed) {
  EXPECT_TRUE(sameRunWhicheverWayTheBoxesAreClosed(
      expectedCalls(0x5A0, id), [] {}, recording::runProgramFresh));
}

#if READS_BY_QUERY
TEST(RegQuery, AFailedOpenStillQueriesAndClosesWithTheZeroHandle) {
  recording::reset();
  auto& registry = recording::registryScript();
  registry.openResult = ERROR_FILE_NOT_FOUND;
  registry.readResult = ERROR_INVALID_HANDLE;
  registry.closeResult = ERROR_INVALID_HANDLE;

  auto run = recording::runProgramFresh();

  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(sameCalls(recording::calls(), expectedCalls(0, "")));
}
#endif

}  // namespace
