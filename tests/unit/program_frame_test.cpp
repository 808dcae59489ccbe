// The program frame: a raise from any depth ends in the unhandled-failure box
// and exit code 0, and nothing after the failing step runs. The program here
// is a test program of its own whose body raises where the test tells it to.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/program_frame.h"
#include "tests/support/box_answers.h"
#include "tests/support/call_table.h"

using namespace calls;

namespace {

enum class RaiseFrom { Nowhere, Body, NestedCall };

RaiseFrom raiseFrom = RaiseFrom::Nowhere;
FailureCode codeToRaise = 0;
std::uintptr_t deepestLocal = 0;  // where the innermost routine kept its data

constexpr std::size_t deepDataSize = 64 * 1024;

[[gnu::noinline]] void innermost() {
  volatile char data[deepDataSize];
  data[0] = 1;
  deepestLocal = reinterpret_cast<std::uintptr_t>(&data[0]);
  raiseFailure(codeToRaise);
}

[[gnu::noinline]] void middle() {
  innermost();
  MessageBoxA(nullptr, "after the innermost routine", "middle", 0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();
  if (raiseFrom == RaiseFrom::Body) raiseFailure(codeToRaise);
  if (raiseFrom == RaiseFrom::NestedCall) middle();
  MessageBoxA(nullptr, "the body went on", "body", 0);
  ExitProcess(0);
}

namespace {

const Row unhandledBox = messageBox("Unhandled exception error.", "TOV Exception Handler", 0x30);

TEST(ProgramFrame, ARunWithoutRaiseShowsNoFailureBox) {
  recording::reset();
  raiseFrom = RaiseFrom::Nowhere;
  auto run = recording::runProgram();
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(
      sameCalls(recording::calls(), {messageBox("the body went on", "body", 0), exitProcess(0)}));
}

struct RaiseCase {
  RaiseFrom from;
  FailureCode code;
};

void PrintTo(const RaiseCase& c, std::ostream* os) {
  *os << "code " << c.code
      << (c.from == RaiseFrom::Body ? " from the body" : " from a nested call");
}

class Raise : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(Raise, EndsInTheSameBoxAndExitZeroWithNothingAfterIt) {
  recording::reset();
  raiseFrom = GetParam().from;
  codeToRaise = GetParam().code;
  volatile std::uint64_t callerCanary = 0x0123456789ABCDEF;

  auto run = recording::runProgram();

  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(sameCalls(recording::calls(), {unhandledBox, exitProcess(0)}));
  EXPECT_EQ(callerCanary, 0x0123456789ABCDEFu) << "the raise disturbed the stack above the body";
}

INSTANTIATE_TEST_SUITE_P(Codes, Raise,
                         ::testing::Values(RaiseCase{RaiseFrom::Body, Overflow},
                                           RaiseCase{RaiseFrom::Body, OutOfRange},
                                           RaiseCase{RaiseFrom::Body, NullPointer},
                                           RaiseCase{RaiseFrom::NestedCall, Overflow},
                                           RaiseCase{RaiseFrom::NestedCall, OutOfRange},
                                           RaiseCase{RaiseFrom::NestedCall, NullPointer}));

TEST(ProgramFrame, TheBoxRunsAtTheFrameWithTheFailedRoutinesAbandoned) {
  recording::reset();
  raiseFrom = RaiseFrom::NestedCall;
  codeToRaise = Overflow;
  std::uintptr_t boxLocal = 0;
  recording::script().whileBoxShown = [&boxLocal] {
    volatile char here = 0;
    boxLocal = reinterpret_cast<std::uintptr_t>(&here);
  };

  auto run = recording::runProgram();

  ASSERT_TRUE(run.exited);
  // The stack grows downwards. Had the raise merely called on, the box would
  // run below the innermost routine's 64 KiB of data; run at the frame, it
  // reuses the abandoned space, far above the bottom of that data.
  EXPECT_GT(boxLocal, deepestLocal + deepDataSize / 2);
}

TEST(ProgramFrame, ARaiseInAFreshProcessEndsTheSameWay) {
  recording::reset();
  raiseFrom = RaiseFrom::NestedCall;
  codeToRaise = NullPointer;
  auto run = recording::runProgramFresh();
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(sameCalls(recording::calls(), {unhandledBox, exitProcess(0)}));
}

// The failure box's answer is not looked at: the exit follows whatever it is.
TEST(FailureBox, EndsWithExitZeroWhicheverWayItIsClosed) {
  EXPECT_TRUE(sameRunWhicheverWayTheBoxesAreClosed({unhandledBox, exitProcess(0)}, [] {
    raiseFrom = RaiseFrom::NestedCall;
    codeToRaise = Overflow;
  }));
}

}  // namespace
