// The program pages' generator, scripts/pages.py: a block that cannot be made
// (its program missing or failing) stops it with the page and the block
// named, and the folders it made for the program's run are gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/case_names.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

struct FailedBlock {
  const char* name;
  const char* block;
};

void PrintTo(const FailedBlock& c, std::ostream* os) {
  *os << c.name;
}

class PagesFailedBlock : public ::testing::TestWithParam<FailedBlock> {};

TEST_P(PagesFailedBlock, StopsNamingItAndLeavesNoFolderBehind) {
  const FailedBlock& c = GetParam();
  const fs::path work = fs::path(::testing::TempDir()) / (std::string("pages-test-") + c.name);
  fs::remove_all(work);
  fs::create_directories(work / "tmp");
  const fs::path page = work / "page.md";
  std::ofstream(page) << "# A page\n\n<!-- generated: " << c.block
                      << " -->\n<!-- end generated -->\n";

  process::Options options;
  options.arguments = {"--check", page.string()};
  options.environment = {{"TMPDIR", (work / "tmp").string()}};
  auto outcome = process::run(std::string(SOURCE_DIR) + "/scripts/pages.py", options, 120);

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find(std::string("the block \"") + c.block + "\" could not be made"),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(fs::is_empty(work / "tmp"))
      << "left behind: " << fs::directory_iterator(work / "tmp")->path();
  fs::remove_all(work);
}

const FailedBlock failedBlocks[] = {
    {"window_of_a_missing_program", "window no_such_program"},
    {"run_of_a_missing_program", "run no_such_program"},
    {"step_refused", "step no_such_program"},
    {"side_by_side_of_a_missing_program", "side-by-side no_such_program WinMain showBox"},
};

INSTANTIATE_TEST_SUITE_P(Blocks, PagesFailedBlock, ::testing::ValuesIn(failedBlocks), caseName);

}  // namespace
