// The debug window channel against the recording stand-in, with the window's
// presence scripted lookup by lookup: the exact service calls, the single
// warning, and what debugLine builds and keeps intact.
//
// The channel's two variables are process-wide and start at zero, so every
// program run here gets a fresh process (runProgramFresh).
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/debug_window.h"
#include "diag/line_buffer.h"
#include "platform/recording/window_recording.h"
#include "runtime/program_frame.h"
#include "tests/support/call_table.h"
#include "tests/support/case_names.h"
#include "tests/support/window_calls.h"
#include "tests/support/x87_unit.h"

using namespace calls;
using recording::WindowPresence;

namespace {

// The program: a clear and three lines, or what a test puts in its place.
constexpr HeaderedText first{"uno"};
constexpr HeaderedText second{"dos = "};
constexpr HeaderedText third{"tres"};
constexpr HeaderedText blankAfter{"\r\n"};
std::uint64_t shownValue = 0x0123456789ABCDEF;

void clearAndThreeLines() {
  clear();
  debugLine(first.text);
  debugLine(second.text, &shownValue);
  debugLine(third.text, nullptr, blankAfter.text);
}

void (*programBody)() = clearAndThreeLines;

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();
  programBody();
  ExitProcess(0);
}

namespace {

const Row warningBox = inactiveWarning();
const Row unhandledBox = messageBox("Unhandled exception error.", "TOV Exception Handler", 0x30);

const std::string lineTexts[] = {"uno", "dos = 0123_4567_89AB_CDEF", "tres\r\n"};

struct ChannelCase {
  const char* name;
  std::vector<WindowPresence> presence;  // at the clear and at each of the three lines
  int warningAt;                         // the operation that shows the box, or -1
  // A second "Quillpad" window behind the first: the platform's first match
  // is the one used, with or without its editor.
  WindowPresence secondWindow = WindowPresence::Absent;
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
  *os << c.name;
}

class Channel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(Channel, LooksUpAfreshForEveryOperationAndWarnsAtMostOnce) {
  const ChannelCase& c = GetParam();
  recording::reset();
  recording::windowScript().perLookup = c.presence;
  recording::windowScript().secondWindow = c.secondWindow;
  programBody = clearAndThreeLines;

  auto run = recording::runProgramFresh();
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0u);

  std::vector<Row> expected;
  for (int op = 0; op < 4; ++op) {
    expected.push_back(findWindow());
    if (op == c.warningAt) expected.push_back(warningBox);
    if (c.presence[op] == WindowPresence::Absent) continue;
    expected.push_back(findEditor());
    if (c.presence[op] != WindowPresence::Present) continue;
    if (op == 0) {
      expected.push_back(setText(""));
    } else {
      expected.push_back(replaceSel(lineTexts[op - 1]));
      expected.push_back(replaceSel("\r\n"));
    }
  }
  expected.push_back(exitProcess(0));
  EXPECT_TRUE(sameCalls(recording::calls(), expected));

  // The child is looked for under the window just found, and the messages
  // go to the child found.
  for (const auto& call : callsTo("FindWindowExA"))
    EXPECT_EQ(call.arguments[0].number,
              reinterpret_cast<std::uintptr_t>(recording::recordedMainWindow));
  for (const auto& call : callsTo("SendMessageA"))
    EXPECT_EQ(call.arguments[0].number,
              reinterpret_cast<std::uintptr_t>(recording::recordedEditWindow));
}

constexpr auto A = WindowPresence::Absent;
constexpr auto P = WindowPresence::Present;
constexpr auto W = WindowPresence::WithoutEditor;

INSTANTIATE_TEST_SUITE_P(
    Presence, Channel,
    ::testing::Values(ChannelCase{"present_throughout", {P, P, P, P}, -1},
                      ChannelCase{"absent_throughout", {A, A, A, A}, 0},
                      ChannelCase{"absent_at_first_then_present", {A, P, P, P}, 0},
                      ChannelCase{"gone_mid_run", {P, P, A, A}, -1},
                      ChannelCase{"absent_only_later", {P, A, A, A}, -1},
                      ChannelCase{"coming_and_going", {A, P, A, P}, 0},
                      ChannelCase{"window_without_editor", {W, W, W, W}, -1},
                      ChannelCase{"without_editor_then_absent", {W, A, A, A}, -1},
                      ChannelCase{"without_editor_then_present", {W, P, A, P}, -1},
                      ChannelCase{"first_of_two_without_editor", {W, W, W, W}, -1, P},
                      ChannelCase{"first_of_two_with_editor", {P, P, P, P}, -1, P}),
    caseName);

// A label that fills the 4,991 characters of a line with its value, and one
// that is one character longer.
struct LongLabel {
  alignas(4) std::uint32_t capacity;
  std::uint32_t length;
  char text[5000];
};
LongLabel longLabel;

void oneLongLine() {
  debugLine(longLabel.text, &shownValue);
  debugLine(first.text);  // never reached after an overflow
}

TEST(DebugLine, HoldsExactly4991Characters) {
  for (std::uint32_t length : {4991u - 19u, 4991u - 19u + 1u}) {
    SCOPED_TRACE(length);
    longLabel.capacity = longLabel.length = length;
    std::memset(longLabel.text, 'L', length);
    longLabel.text[length] = '\0';
    recording::reset();
    recording::windowScript().afterwards = P;
    programBody = oneLongLine;

    auto run = recording::runProgramFresh();
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.exitCode, 0u);
    const std::string fullLine = std::string(4991 - 19, 'L') + "0123_4567_89AB_CDEF";
    if (length == 4991 - 19) {
      EXPECT_TRUE(sameCalls(
          recording::calls(),
          {findWindow(), findEditor(), replaceSel(fullLine), replaceSel("\r\n"), findWindow(),
           findEditor(), replaceSel("uno"), replaceSel("\r\n"), exitProcess(0)}));
    } else {
      // The overflow ends the program before anything of the line is sent.
      EXPECT_TRUE(sameCalls(recording::calls(), {unhandledBox, exitProcess(0)}));
    }
  }
}

// The running value of the demos sits in MM0 across the lines, while the
// services below debugLine use the x87 unit (tests/support/x87_unit.h). The
// program runs in a fresh process, which leaves what MM0 held at its end in
// memory it shares with the test.
std::uint64_t mm0Before = 0x8BADF00DDEADBEEF;
std::uint64_t* const mm0After = static_cast<std::uint64_t*>(mmap(
    nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));

void lineBetweenMmxInstructions() {
  asm volatile("movq %0, %%mm0" : : "m"(mm0Before) : "memory");
  clear();
  debugLine(second.text, &shownValue, blankAfter.text);
  sendLine(first.text);
  asm volatile("movq %%mm0, %0" : "=m"(*mm0After) : : "memory");
}

TEST(DebugLine, LeavesMm0AsItFoundItWhateverTheServicesDo) {
  ASSERT_NE(static_cast<void*>(mm0After), MAP_FAILED);
  *mm0After = 0;
  recording::reset();
  recording::windowScript().afterwards = P;
  recording::windowScript().whileMessageSent = useTheX87Unit;
  programBody = lineBetweenMmxInstructions;

  auto run = recording::runProgramFresh();

  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(*mm0After, mm0Before);
  EXPECT_TRUE(
      sameCalls(recording::calls(),
                {findWindow(), findEditor(), setText(""), findWindow(), findEditor(),
                 replaceSel("dos = 0123_4567_89AB_CDEF\r\n"), replaceSel("\r\n"), findWindow(),
                 findEditor(), replaceSel("uno"), replaceSel("\r\n"), exitProcess(0)}));
}

}  // namespace
