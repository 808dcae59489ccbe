// A learner changes a program and builds it again: the view reads the
// instructions from the program's code, so a changed instruction steps right
// (PADDB in place of PADDQ). Where the change takes away what the program
// exists to show, or puts it where the view does not look (PAND on MM1,
// 16-byte loads, no call of showBox, no CPUID), the view says what it missed
// and fails. And the listing of the changed program belongs to it alone.
//
// One scratch copy of the source tree carries every change; only the changed
// programs are built there, and the step of this build runs them by path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/step_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/shows_in_order.h"

namespace {

namespace fs = std::filesystem;

struct Change {
  const char* file;
  const char* from;
  const char* to;
};

// Each change once in its file.
const Change changes[] = {
    {"demos/mmx_arith/mmx_arith.cpp", "\"paddq %0, %%mm0\"", "\"paddb %0, %%mm0\""},
    {"demos/mmx_logic/mmx_logic.cpp", "\"pand %0, %%mm0\"", "\"pand %0, %%mm1\""},
    {"demos/block_copy/copy_blocks.cpp", "\"1:  movq  (%[src]), %%xmm0\\n\"",
     "\"1:  movdqu (%[src]), %%xmm0\\n\""},
    {"demos/block_copy/copy_blocks.cpp", "\"    movq  8(%[src]), %%xmm1\\n\"",
     "\"    movdqu 8(%[src]), %%xmm1\\n\""},
    {"demos/msg_proc/msg_proc.cpp", "showBox(messageText, messageCaption, MB_OK);",
     "MessageBoxA(nullptr, messageText, messageCaption, MB_OK);"},
};

// Taking CPUID away changes every MMX demo: done last, for mmx_probe alone.
const Change noCpuid = {"probe/cpuid.cpp", "asm volatile(\"cpuid\"", "asm volatile(\"\""};

const char* const changedPrograms[] = {"mmx_arith", "mmx_logic", "block_copy", "msg_proc"};

struct Missed {
  const char* program;
  std::vector<std::string> shown;   // what it still shows, in order
  std::vector<std::string> missed;  // what it says it missed, in order
};

const Missed missedCases[] = {
    // PAND moved to MM1: the rest on MM0 is shown, the PAND named.
    {"mmx_logic",
     {"movq mm0,QWORD PTR [num1]", "por mm0,QWORD PTR [num1]", "mmx_logic ended with exit code 0"},
     {"step: the view missed what mmx_logic exists to show:",
      "pand mm1,QWORD PTR [konst1]: it works on MM1, and the view follows MM0"}},
    // The block loads made 16-byte moves: the stores and the tail are shown.
    {"block_copy",
     {"copyBlocks(source = phrase", "movq QWORD PTR [rdi],xmm0", "rep movsb",
      "block_copy ended with exit code 0"},
     {"step: the view missed what block_copy exists to show:",
      "movdqu xmm0,XMMWORD PTR [rsi]: the view follows 8-byte moves",
      "movdqu xmm1,XMMWORD PTR [rsi+0x8]: the view follows 8-byte moves",
      "the block loads: 8-byte loads into XMM registers"}},
    // No call of showBox left: nothing to show.
    {"msg_proc",
     {},
     {"step: found none of the instructions msg_proc exists to show",
      "step: not found: the call of showBox in WinMain (call showBox)"}},
};

// One test, since one scratch build serves every case (ctest runs each test
// of its own).
TEST(SteppingChangedPrograms, StepRightOrSayWhatTheViewMissed) {
  const fs::path tree = stepping::scratchTree("step-scratch-tree-of-changes");
  auto change = [&tree](const Change& change) {
    const fs::path file = tree / change.file;
    std::string text = files::read(file);
    const auto at = text.find(change.from);
    ASSERT_NE(at, std::string::npos) << change.file << " has no " << change.from;
    ASSERT_EQ(text.find(change.from, at + 1), std::string::npos) << change.from << " twice";
    files::write(file, text.replace(at, std::string(change.from).size(), change.to));
  };
  auto build = [&tree](const std::string& targets) {
    const std::string command = "cd '" + tree.string() +
                                "' && cmake --preset linux -DBUILD_TESTING=OFF >build.log 2>&1 && "
                                "cmake --build --preset linux -j 2 --target" +
                                targets + " >>build.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << files::read(tree / "build.log");
  };
  for (const Change& each : changes) change(each);
  std::string targets;
  for (const char* program : changedPrograms) targets += std::string(" ") + program;
  build(targets);
  if (HasFatalFailure()) return;
  const fs::path bin = tree / "build" / "linux" / "bin";
  const stepping::Folders folders("changed-programs");

  {
    SCOPED_TRACE("paddb in place of paddq: shown as it runs");
    const auto outcome = stepping::step({"--cpu", "core-i7-6500u", (bin / "mmx_arith").string()},
                                        folders.environment());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_TRUE(step_lines::showsInOrder(
        outcome.out,
        {{"paddb mm0,QWORD PTR [konst1]", "MM0 1122_3344_5566_7788 -> 1122_3344_5566_7799",
          "(eight 8-bit additions, no carry between bytes)"},
         {"psubq mm0,QWORD PTR [konst2]"},
         {"mmx_arith ended with exit code 0"}}));
    EXPECT_EQ(outcome.out.find("paddq"), std::string::npos) << outcome.out;
  }

  for (const Missed& c : missedCases) {
    SCOPED_TRACE(c.program);
    const auto outcome = stepping::step({(bin / c.program).string()}, folders.environment());
    ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : c.shown) lines.push_back({line});
    for (const std::string& line : c.missed) lines.push_back({line});
    EXPECT_TRUE(step_lines::showsInOrder(outcome.out, lines));
  }

  {
    SCOPED_TRACE("no CPUID left in the probe");
    change(noCpuid);
    build(" mmx_probe");
    if (HasFatalFailure()) return;
    const auto outcome = stepping::step({(bin / "mmx_probe").string()}, folders.environment());
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    EXPECT_TRUE(step_lines::showsInOrder(
        outcome.out,
        {{"step: found none of the instructions mmx_probe exists to show"},
         {"step: not found: a cpuid instruction in cpuidFeatureFlags or mmxSupported"}}));
  }

  {
    SCOPED_TRACE("the rebuilt program's listing beside the program of before");
    const fs::path folder = folders.work / "programs";
    fs::create_directories(folder);
    fs::copy_file(fs::path(PROGRAM_DIR) / "mmx_arith", folder / "mmx_arith");
    fs::copy_file(bin / "mmx_arith.lst", folder / "mmx_arith.lst");
    const auto outcome = stepping::step({(folder / "mmx_arith").string()}, folders.environment());
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    EXPECT_NE(
        outcome.err.find("mmx_arith.lst is not the listing of " + (folder / "mmx_arith").string() +
                         ": it was made from other code than the program's"),
        std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  fs::remove_all(tree);
}

}  // namespace
