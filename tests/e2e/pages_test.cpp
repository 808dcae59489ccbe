// The program pages' generator, tools/pages/pages.py:
//   - a block that cannot be made (a wrong marker, its program missing or
//     failing) stops it with the page, the block's line and marker and what is
//     wrong named, no traceback, and the folders it made for the run are gone;
//   - a program, step.sh, tool or cmake call that does not end is stopped at
//     its time limit (made small here through PAGES_TIME_LIMITS), with all it
//     started, and the page, block and command are named;
//   - a page whose markers do not pair is refused and left as it is;
//   - a changed line of a block is named with its line, as the page has it
//     and as it is made now;
//   - the blocks that depend on the compiler or binutils are compared
//     only where the page's recorded versions are this machine's, the others
//     everywhere;
//   - the README's sample of the stepping view is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// The script the tests run unless they pass another. It stands in the real source tree, so the
// markers' programs and files are looked up there; the tests that need a tree of their own copy it
// and hand runPages the copy's path.
const std::string pagesScript = std::string(SOURCE_DIR) + "/tools/pages/pages.py";

// A fresh folder of the test's own, with tmp/ for the runs' temporary folders.
fs::path freshFolder(const std::string& name) {
  // The name keeps the tests' folders apart, so each caller needs its own. A failed ASSERT returns
  // before the test's own cleanup, so a folder may remain from an earlier run; it is removed here
  // before tmp/ is made anew, or its leavings would fail the checks that tmp/ is empty.
  const fs::path work = fs::path(::testing::TempDir()) / ("pages-test-" + name);
  fs::remove_all(work);
  fs::create_directories(work / "tmp");
  return work;
}

std::string pageWith(const std::string& marker) {
  return "# A page\n\n<!-- generated: " + marker + " -->\n<!-- end generated -->\n";
}

// The environment pairs are added to the options with TMPDIR last, and the default of 300 seconds
// is the test's own limit, apart from the limits inside pages.py. Callers must check
// outcome.exited before they rely on exitCode.
process::Outcome runPages(const fs::path& work, std::vector<std::string> arguments,
                          std::vector<std::pair<std::string, std::string>> environment = {},
                          const std::string& script = pagesScript, int timeoutSeconds = 300) {
  process::Options options;
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  // Python's tempfile module makes its folders under TMPDIR, so whatever a run leaves behind shows
  // up in work/tmp, where the tests look for it.
  options.environment.emplace_back("TMPDIR", (work / "tmp").string());
  return process::run(script, options, timeoutSeconds);
}

// The 1-based number of the first line holding fragment, and that line.
std::pair<int, std::string> lineHolding(const std::string& text, const std::string& fragment) {
  // getline drops the newline, so the line returned has none; a caller that wants to match the
  // whole line must add it again.
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number)
    if (line.find(fragment) != std::string::npos) return {number, line};
  // Real lines count from 1, so 0 means that no line holds the fragment; callers test the number
  // before they use the line.
  return {0, ""};
}

// Only the first occurrence changes, and a text without the fragment comes back as it was, with no
// error. A test that depends on the change must therefore notice its absence by a later check.
std::string replacedOnce(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// ---- a block that cannot be made ----

struct FailedBlock {
  const char* name;
  // The text between "generated: " and " -->" in the marker. The message must repeat it character
  // for character, quotes included.
  const char* block;
  const char* why;  // what the message says is wrong
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name;
// without it the struct would be shown as raw bytes.
void PrintTo(const FailedBlock& c, std::ostream* os) {
  *os << c.name;
}

class PagesFailedBlock : public ::testing::TestWithParam<FailedBlock> {};

// Writes a page with the one bad marker, runs the script with --check, and then looks at four
// things: the exit code, the message, the page's bytes and the temporary folder.
TEST_P(PagesFailedBlock, StopsNamingItAndLeavesNoFolderBehind) {
  const FailedBlock& c = GetParam();
  const fs::path work = freshFolder(c.name);
  const fs::path page = work / "page.md";
  files::write(page, pageWith(c.block));

  auto outcome = runPages(work, {"--check", page.string()});

  // An ASSERT, because the exit code means nothing for a process that did not exit by itself; the
  // test returns here and the folder stays until the next run clears it.
  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  // The expected text is searched for as a fragment, so "why" need only be the start of the reason
  // and the message may go on after it.
  EXPECT_NE(outcome.err.find(page.string() + ", line 3: the block \"" + c.block +
                             "\" could not be made: " + c.why),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.err.find("Traceback"), std::string::npos) << outcome.err;
  EXPECT_EQ(files::read(page), pageWith(c.block)) << "the page was changed";
  // The message after << is evaluated only when the check fails, that is when tmp/ holds
  // something. Dereferencing the iterator of an empty folder would be undefined, so this must not
  // be moved out of the failure message.
  EXPECT_TRUE(fs::is_empty(work / "tmp"))
      << "left behind: " << fs::directory_iterator(work / "tmp")->path();
  fs::remove_all(work);
}

// Each row is a name, a marker and the start of the reason expected. For example, the source row
// with only a file and a first line passes 2 arguments where FILE FIRST LAST asks for 3, and the
// message must give that count. Names must differ, since they name both the test and its folder.
const FailedBlock failedBlocks[] = {
    {"window_of_a_missing_program", "window no_such_program",
     "its marker is wrong: no program \"no_such_program\""},
    {"run_of_a_missing_program", "run no_such_program",
     "its marker is wrong: no program \"no_such_program\""},
    {"step_refused", "step no_such_program", "its marker is wrong: no program \"no_such_program\""},
    {"step_option_refused", "step mmx_logic --no-such-option",
     "scripts/step.sh --no-such-option mmx_logic ended with exit code 2"},
    {"side_by_side_of_a_missing_program", "side-by-side no_such_program WinMain showBox",
     "its marker is wrong: no program \"no_such_program\""},
    {"unknown_kind", "listing mmx_logic", "its marker is wrong: no kind \"listing\""},
    {"no_kind", "", "its marker is wrong: it names no kind"},
    {"unclosed_quote", "run \"mmx_logic", "its marker is wrong: its quoting does not close"},
    {"source_without_its_last_line", "source demos/mmx_logic/mmx_logic.cpp \"int WINAPI WinMain\"",
     "its marker is wrong: source takes FILE FIRST LAST, not 2 arguments"},
    {"trace_without_its_program", "trace", "its marker is wrong: trace takes PROGRAM, not 0"},
    {"source_of_a_missing_file", "source demos/no_such_file.cpp \"int\" \"}\"",
     "no file demos/no_such_file.cpp in the tree"},
    {"source_first_not_in_the_file", "source demos/mmx_logic/mmx_logic.cpp \"no such text\" \"}\"",
     "no line of demos/mmx_logic/mmx_logic.cpp holds \"no such text\""},
    {"source_last_not_in_the_file",
     "source demos/mmx_logic/mmx_logic.cpp \"int WINAPI WinMain\" \"no such line\"",
     "no line \"no such line\" in demos/mmx_logic/mmx_logic.cpp after its line"},
    {"machine_code_of_an_unknown_build", "machine-code macos mmx_logic WinMain",
     "its marker is wrong: no build \"macos\""},
    {"machine_code_of_an_unknown_program", "machine-code linux no_such_program WinMain",
     "its marker is wrong: no program \"no_such_program\""},
    {"machine_code_of_an_unknown_function", "machine-code linux mmx_logic noSuchFunction",
     "no function noSuchFunction in build/linux/bin/mmx_logic"},
    {"machine_code_only_no_expression", "machine-code linux mmx_logic WinMain \"mm0(\"",
     "its marker is wrong: its ONLY, \"mm0(\", is no regular expression"},
    {"machine_code_only_matching_nothing", "machine-code linux mmx_logic WinMain xmm7",
     "no instruction of WinMain in the linux build matches \"xmm7\""},
    {"quote_of_a_missing_page", "quote docs/no_such_page.md \"run mmx_probe\"",
     "no page docs/no_such_page.md"},
    {"quote_of_a_missing_block", "quote docs/mmx_logic.md \"run mmx_logic\"",
     "docs/mmx_logic.md has no block \"run mmx_logic\""},
    {"quote_from_a_missing_line", "quote docs/mmx_logic.md \"window mmx_logic\" \"no such\" \"x\"",
     "no line holding \"no such\" in the block \"window mmx_logic\" of docs/mmx_logic.md"},
};

INSTANTIATE_TEST_SUITE_P(Blocks, PagesFailedBlock, ::testing::ValuesIn(failedBlocks), caseName);

// ---- a call that does not end ----
//
// A tree of the test's own: pages.py copied into it (it takes the tree it
// stands in as the source tree), the real reg_get and viewer, and in place of
// the program, step.sh, nm or cmake a script that prints a line and then
// waits for a child that sleeps for ten minutes.

struct Overrun {
  const char* name;
  const char* page;               // the page's text after its heading
  // Paths starting with "fake-bin/" are made beside the tree, in a folder put first on PATH; the
  // others replace or add a file inside the tree.
  std::vector<std::string> hung;  // what, in the tree, hangs
  // Used as the key in PAGES_TIME_LIMITS: "program" gives "program=5". It must be the kind of the
  // call that hangs, or that call would keep its ordinary limit and the message would not say
  // "within 5 s".
  const char* limit;              // the kind of call it is: its limit, alone, is 5 s
  std::vector<std::string> said;  // fragments of the message, in any order
};

void PrintTo(const Overrun& c, std::ostream* os) {
  *os << c.name;
}

class PagesOverrun : public ::testing::TestWithParam<Overrun> {};

// getenv returns null when PATH is unset, and a std::string must not be built from null, hence the
// fallback. The result follows fake-bin on the run's PATH, so tools that are not faked are still
// found.
std::string searchPath() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/bin:/bin";
}

// Reads the state letter from /proc. No readable entry means the process is gone. In "71 (sleep) Z
// 1" the state stands two characters after the closing bracket; the last bracket is taken because
// a command's name may hold brackets itself. A zombie, Z, counts as ended: it runs no more and
// only waits to be reaped by its parent.
bool ended(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

// Builds the small tree, puts hanging scripts in place of what the case names, and runs the copied
// pages.py with one limit cut to 5 s. The message, the fate of the script's child and the
// temporary folder are then checked in turn.
TEST_P(PagesOverrun, StopsItWithAllItStartedAndNamesPageBlockAndCommand) {
  const Overrun& c = GetParam();
  const fs::path work = freshFolder(std::string("overrun-") + c.name);
  const fs::path tree = work / "tree";
  fs::create_directories(tree / "scripts");
  fs::create_directories(tree / "tools" / "pages");
  fs::create_directories(tree / "build" / "linux" / "bin");
  fs::create_directories(tree / "docs");
  fs::create_directories(work / "fake-bin");
  fs::copy_file(pagesScript, tree / "tools" / "pages" / "pages.py");
  fs::copy_file(fs::path(SOURCE_DIR) / "programs.txt", tree / "programs.txt");
  // Links to the real build's programs, so that only the one named in the case is replaced and the
  // rest of the page's work can go on as usual.
  for (const char* program : {"reg_get", "quillpad", "mmx_logic"})
    fs::create_symlink(fs::path(LINUX_BIN_DIR) / program,
                       tree / "build" / "linux" / "bin" / program);
  // The scratch-copy case needs this content: its source block shows the line "before", and its
  // promise changes that word to "after".
  files::write(tree / "demo.txt", "before\n");
  // Outside the tree and given to the script as an absolute path, so it is the same file whatever
  // folder the script is started in.
  const fs::path pids = work / "hung.pids";
  for (const std::string& hung : c.hung) {
    const fs::path path = hung.starts_with("fake-bin/") ? work / hung : tree / hung;
    // The path may be a link to a real built program. Removing it takes away only the link; a
    // write through it would overwrite the program in the build folder. For a path that does not
    // exist yet, such as scripts/step.sh, remove does nothing.
    fs::remove(path);
    // The shell starts sleep in the background, appends its process number, $!, to the file and
    // waits. Stopping the shell alone would leave the sleep running, which is what the test must
    // detect. Appending keeps a line for each start, so a second start can be counted. The printed
    // ANTES: is the very text the promises expect, so output alone must not count as a finished
    // run.
    files::write(path,
                 "#!/bin/sh\necho ANTES:\nsleep 600 &\necho $! >>'" + pids.string() + "'\nwait\n");
    // The script is started as a program, by its path or through PATH, so it needs the execute
    // permission, which a newly written file does not normally have.
    fs::permissions(path, fs::perms::owner_all);
  }
  const fs::path page = tree / "docs" / "page.md";
  files::write(page, std::string("# A page\n\n") + c.page + "\n");

  // The calls that end keep their limits, which a busy machine needs.
  auto outcome = runPages(work, {"--check", page.string()},
                          {{"PAGES_TIME_LIMITS", std::string(c.limit) + "=5"},
                           {"PATH", (work / "fake-bin").string() + ":" + searchPath()}},
                          (tree / "tools" / "pages" / "pages.py").string(), 120);

  // The test's limit is 120 s, far above the 5 s under test, so reaching it means that the
  // script's own limit did not stop the call.
  ASSERT_TRUE(outcome.exited) << "still running at the test's limit\n"
                              << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  for (const std::string& fragment : c.said)
    EXPECT_NE(outcome.err.find(fragment), std::string::npos) << fragment << "\n" << outcome.err;
  // Shows that the limit given through PAGES_TIME_LIMITS was the one applied, and not a built-in
  // one.
  EXPECT_NE(outcome.err.find("within 5 s"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("Traceback"), std::string::npos) << outcome.err;
  // The hung script's child is stopped with it (it may take a moment to go).
  std::istringstream started(files::read(pids));
  std::string pid;
  int children = 0;
  while (started >> pid) {
    ++children;
    // Polls up to 100 times, 100 ms apart, so a child has about 10 s to disappear, and the loop
    // ends as soon as it has. The sleep itself lasts 600 s, so it cannot end by itself within that
    // time and pass by luck.
    for (int i = 0; i < 100 && !ended(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ended(pid)) << "the hung call's child " << pid << " still runs";
  }
  // With no process number recorded the loop above would check nothing and pass, so the count is
  // needed to prove that the fake was really started. A count of 2 would mean the call was tried
  // again.
  EXPECT_EQ(children, 1) << "the hung call did not start (or not once)";
  EXPECT_TRUE(fs::is_empty(work / "tmp"))
      << "left behind: " << fs::directory_iterator(work / "tmp")->path();
  fs::remove_all(work);
}

const Overrun overruns[] = {
    {"run",
     "<!-- generated: run mmx_logic -->\n<!-- end generated -->",
     {"build/linux/bin/mmx_logic"},
     "program",
     {"docs/page.md, line 3: the block \"run mmx_logic\": build/linux/bin/mmx_logic did not end",
      "the limit for a program's run"}},
    {"trace",
     "<!-- generated: trace mmx_logic -->\n<!-- end generated -->",
     {"build/linux/bin/mmx_logic"},
     "program",
     {"docs/page.md, line 3: the block \"trace mmx_logic\": setarch x86_64 --addr-no-randomize "
      "build/linux/bin/mmx_logic did not end"}},
    {"window_program",
     "<!-- generated: window mmx_logic -->\n<!-- end generated -->",
     {"build/linux/bin/mmx_logic"},
     "program",
     {"docs/page.md, line 3: the block \"window mmx_logic\": build/linux/bin/mmx_logic did not "
      "end"}},
    {"window_viewer",
     "<!-- generated: window mmx_logic -->\n<!-- end generated -->",
     {"build/linux/bin/quillpad"},
     "viewer",
     {"docs/page.md, line 3: the block \"window mmx_logic\": build/linux/bin/quillpad --save",
      "did not say \"is open on\"", "the limit for the debug window's viewer"}},
    {"step",
     "<!-- generated: step mmx_logic --cpu core-i7-6500u -->\n<!-- end generated -->",
     {"scripts/step.sh"},
     "step",
     {"docs/page.md, line 3: the block \"step mmx_logic --cpu core-i7-6500u\": scripts/step.sh "
      "--cpu core-i7-6500u mmx_logic did not end",
      "the limit for scripts/step.sh"}},
    {"machine_code_tool",
     "<!-- generated: machine-code linux mmx_logic WinMain -->\n<!-- end generated -->",
     {"fake-bin/nm"},
     "tool",
     {"docs/page.md, line 3: the block \"machine-code linux mmx_logic WinMain\": nm ",
      "the limit for a tool reading a build"}},
    {"promise_run",
     "<!-- try: mmx_logic run expect ANTES: -->",
     {"build/linux/bin/mmx_logic"},
     "program",
     {"docs/page.md, line 3: a promise of its things to try (try: mmx_logic run expect ANTES:)",
      "build/linux/bin/mmx_logic did not end"}},
    {"promise_scratch_copy",
     "<!-- generated: source demo.txt before before -->\nFrom `demo.txt`:\n\n```cpp\nbefore\n```"
     "\n<!-- end generated -->\n\n<!-- try: mmx_logic change demo.txt before after run expect "
     "ANTES: -->",
     {"fake-bin/cmake"},
     "configure",
     {"docs/page.md, line 11: a promise of its things to try",
      "in the scratch copy of the tree, cmake --preset linux -DBUILD_TESTING=OFF did not end",
      "the limit for cmake --preset linux"}},
};

INSTANTIATE_TEST_SUITE_P(Calls, PagesOverrun, ::testing::ValuesIn(overruns), caseName);

// ---- a promise to change what the page does not show ----

// A reader asked to change a name must find it in the page's excerpts of the
// source, not by searching the tree: such a promise is refused, unrun, naming
// what is not shown; one whose change the excerpts show is tried.
TEST(PagesPromises, AChangeOfWhatNoExcerptShowsIsRefusedUnrun) {
  // The tree needs no built programs, since the promise must be turned down before anything is
  // run.
  const fs::path work = freshFolder("promise-not-shown");
  const fs::path tree = work / "tree";
  fs::create_directories(tree / "scripts");
  fs::create_directories(tree / "tools" / "pages");
  fs::create_directories(tree / "docs");
  fs::copy_file(pagesScript, tree / "tools" / "pages" / "pages.py");
  fs::copy_file(fs::path(SOURCE_DIR) / "programs.txt", tree / "programs.txt");
  // The page's excerpt runs from "shown" to "shown", so it is current but leaves out the second
  // line. The promise asks to change "hidden", which is in the file and not in the excerpt, so a
  // check against the file alone would let it through.
  files::write(tree / "demo.txt", "shown\nhidden\n");
  const fs::path page = tree / "docs" / "page.md";
  files::write(page,
               "# A page\n\n<!-- generated: source demo.txt shown shown -->\nFrom `demo.txt`:\n\n"
               "```cpp\nshown\n```\n<!-- end generated -->\n\n"
               "<!-- try: mmx_logic change demo.txt hidden other run expect ANTES: -->\n");

  auto outcome = runPages(work, {"--check", page.string()}, {},
                          (tree / "tools" / "pages" / "pages.py").string(), 120);

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("docs/page.md, line 11: a promise of its things to try asks to "
                             "change what none of its excerpts of the source shows: \"hidden\""),
            std::string::npos)
      << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find("pages: promises not kept: "), std::string::npos) << outcome.err;
  // Refused before it ran: no scratch tree was built for it.
  EXPECT_EQ(outcome.out.find("cannot be tried"), std::string::npos) << outcome.out;
  EXPECT_TRUE(fs::is_empty(work / "tmp"))
      << "left behind: " << fs::directory_iterator(work / "tmp")->path();
  fs::remove_all(work);
}

// ---- markers that do not pair ----

const std::string opening =
    "<!-- generated: source demos/mmx_logic/mmx_logic.cpp \"int WINAPI WinMain\" \"}\" -->";
// This and the opening marker must stay above the table of unpaired pages, whose strings are built
// from them: such objects are initialised in the order of their definition within a file.
const std::string ending = "<!-- end generated -->";

struct Unpaired {
  const char* name;
  // A std::string and not a pointer, because the rows join it from the marker strings when the
  // program starts.
  std::string page;
  const char* said;
};

void PrintTo(const Unpaired& c, std::ostream* os) {
  *os << c.name;
}

// Every page is tried both with and without --check, since a plain run is the one that writes to
// pages and could spoil a page whose blocks it cannot tell apart.
class PagesUnpairedMarkers
    : public ::testing::TestWithParam<std::tuple<Unpaired, bool /* check */>> {};

// The expected message comes from the row and is the same in both modes, as are the exit code 1
// and the untouched page.
TEST_P(PagesUnpairedMarkers, RefusesThePageNamingTheLinesAndLeavesItAsItWas) {
  const auto& [c, check] = GetParam();
  // The mode is part of the folder's name, so the two runs of one page do not share, or clear,
  // each other's folder.
  const fs::path work = freshFolder(std::string("unpaired-") + c.name + (check ? "-check" : ""));
  const fs::path page = work / "page.md";
  files::write(page, c.page);

  std::vector<std::string> arguments = {page.string()};
  if (check) arguments.insert(arguments.begin(), "--check");
  auto outcome = runPages(work, arguments);

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find(page.string() +
                             ": its markers do not pair, so it is left as it is: " + c.said),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(files::read(page), c.page) << "the page was changed";
  fs::remove_all(work);
}

const Unpaired unpaired[] = {
    {"end_deleted", "# A page\n\n" + opening + "\nold\n\n" + opening + "\nold\n" + ending + "\n",
     "line 3 opens the block \"source demos/mmx_logic/mmx_logic.cpp \"int WINAPI WinMain\" \"}\"\","
     " whose end does not come before line 6 opens another"},
    {"last_end_deleted",
     "# A page\n\n" + opening + "\nold\n" + ending + "\n\n" + opening + "\nold\n",
     "line 7 opens the block \"source demos/mmx_logic/mmx_logic.cpp \"int WINAPI WinMain\" \"}\"\","
     " which has no end"},
    {"end_without_opening",
     "# A page\n\n" + opening + "\nold\n" + ending + "\nmore\n" + ending + "\n",
     "line 7 ends a block that no marker opened"},
    {"marker_and_more_on_its_line", "# A page\n\n" + opening + " text\nold\n" + ending + "\n",
     "line 3 holds a marker and more"},
};

INSTANTIATE_TEST_SUITE_P(Pages, PagesUnpairedMarkers,
                         ::testing::Combine(::testing::ValuesIn(unpaired), ::testing::Bool()),
                         [](const auto& info) {
                           // Without the suffix the two runs of a page would have the same name,
                           // and GoogleTest requires the names within an instantiation to differ.
                           return testNameOf(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_check" : "_write");
                         });

// ---- a changed line, and the versions of the tools ----
//
// A page made by the tool, then changed as a hand might change it.

struct Change {
  const char* name;
  const char* marker;
  const char* from;  // a fragment of the line the hand changes
  const char* to;
};

void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

// The page made from the markers given; the test stops when it cannot be.
std::string madePage(const fs::path& work, const fs::path& page, const std::string& markers) {
  files::write(page, "# A page\n" + markers);
  auto outcome = runPages(work, {page.string()});
  EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.out << outcome.err;
  return files::read(page);
}

// Each block is empty and has a blank line before it. The blocks keep the order of the markers,
// which matters where a later search takes the first line that matches.
std::string blocksOf(const std::vector<std::string>& markers) {
  std::string text;
  for (const std::string& marker : markers)
    text += "\n<!-- generated: " + marker + " -->\n<!-- end generated -->\n";
  return text;
}

class PagesChangedLine : public ::testing::TestWithParam<Change> {};

// Makes a current page, alters one line as a hand would, and expects --check to show that line
// both ways with its number in the page. The expected text is built from the page just made, so it
// holds whatever the machine's tools put there.
TEST_P(PagesChangedLine, NamesTheBlockAndItsFirstDifferingLine) {
  const Change& c = GetParam();
  const fs::path work = freshFolder(std::string("changed-") + c.name);
  const fs::path page = work / "page.md";
  const std::string made = madePage(work, page, blocksOf({c.marker}));
  const auto [number, line] = lineHolding(made, c.from);
  ASSERT_GT(number, 3) << "no line holding \"" << c.from << "\" in the page made:\n" << made;
  const std::string changed = replacedOnce(line, c.from, c.to);
  // The newline makes the match end where the line ends, so an earlier, longer line that starts
  // with the same text is not changed in its place.
  files::write(page, replacedOnce(made, line + "\n", changed + "\n"));

  auto outcome = runPages(work, {"--check", page.string()});

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find(page.string() + ", line 3: the block \"" + c.marker +
                             "\" is not current with the code; line " + std::to_string(number) +
                             ":\n  in the page: " + changed + "\n  made now:    " + line + "\n"),
            std::string::npos)
      << outcome.err;
  fs::remove_all(work);
}

// Each change keeps the block's shape and alters one small detail, such as the last bit of a
// window value, 0100 to 0101, so the comparison has to work on the exact text.
const Change changes[] = {
    {"source", "source demos/mmx_logic/mmx_logic.cpp \"int WINAPI WinMain\" \"}\"",
     "installProgramFrame();", "installProgramFrame(); // by hand"},
    {"machine_code", "machine-code linux mmx_logic WinMain mm0", "pandn mm0", "pand mm0"},
    {"window", "window mmx_logic", "num2   = 0100_0000_0001_0100", "num2   = 0100_0000_0001_0101"},
    {"trace", "trace mmx_logic", "ExitProcess(uExitCode=0)", "ExitProcess(uExitCode=1)"},
    {"run", "run mmx_probe", "MMX", "MXM"},
};

INSTANTIATE_TEST_SUITE_P(Blocks, PagesChangedLine, ::testing::ValuesIn(changes), caseName);

// A second instantiation of the same suite, under its own prefix, so the step case can be picked
// out or left out by a test filter.
const Change stepChanges[] = {
    {"step", "step mmx_logic --cpu core-i7-6500u", "-> 0100_0000_0001_0100",
     "-> 0100_0000_0001_0101"},
};
INSTANTIATE_TEST_SUITE_P(Step, PagesChangedLine, ::testing::ValuesIn(stepChanges), caseName);

struct Versions {
  const char* name;
  // When it is not empty it replaces what follows "linux compiler: " on the recorded line; the
  // page then claims to come from another compiler than this machine's.
  const char* recorded;  // the recorded version changed to this ("" for none)
  // Only its beginning is looked at, to choose the line to edit: "machine-code", "window", or
  // anything else for the source block. Empty means no edit.
  const char* edited;    // the marker of the block changed by hand
  int exitCode;
  std::vector<std::string> said;    // on standard output or error
  std::vector<std::string> absent;  // on neither
};

void PrintTo(const Versions& c, std::ostream* os) {
  *os << c.name;
}

class PagesToolVersions : public ::testing::TestWithParam<Versions> {};

const std::vector<std::string> versionedMarkers = {
    "source demos/mmx_logic/mmx_logic.cpp \"int WINAPI WinMain\" \"}\"",
    "machine-code linux mmx_logic WinMain mm0", "window mmx_logic"};
// This and the next two are the fragments that get " (by hand)" added. The edit hits the first
// place in the whole page that holds the fragment, so each must occur first inside its own block.
const char* const listingLine = "pandn mm0";
const char* const windowLine = "num2   = 0100_0000_0001_0100";
const char* const sourceLine = "installProgramFrame();";

// Makes one page with all three blocks, then changes its record, one of its blocks, both or
// neither, and checks it. The listing is tied to the compiler's version, so its edit counts only
// while the record matches this machine; source and window edits always count.
TEST_P(PagesToolVersions, CompareOnlyWhatThisMachinesToolsMadeAndSaySo) {
  const Versions& c = GetParam();
  const fs::path work = freshFolder(std::string("versions-") + c.name);
  const fs::path page = work / "page.md";
  std::string text = madePage(work, page, blocksOf(versionedMarkers));
  const auto [compilerAt, compilerLine] = lineHolding(text, "linux compiler: GCC ");
  ASSERT_GT(compilerAt, 0) << "the compiler's version is not recorded:\n" << text;
  // Fails too when the binutils line is missing, as its number is then 0 and cannot be above the
  // compiler's.
  EXPECT_GT(lineHolding(text, "linux binutils: ").first, compilerAt) << text;
  // Tests the first character, so an empty string leaves the record as made. The whole line is
  // replaced, which takes away the real version completely.
  if (*c.recorded)
    text = replacedOnce(text, compilerLine, std::string("linux compiler: ") + c.recorded);
  const std::string edited = c.edited;
  const char* line = edited.starts_with("machine-code") ? listingLine
                     : edited.starts_with("window")     ? windowLine
                                                        : sourceLine;
  if (!edited.empty()) text = replacedOnce(text, line, std::string(line) + " (by hand)");
  files::write(page, text);

  auto outcome = runPages(work, {"--check", page.string()});

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out << outcome.err;
  // The notes on skipped blocks and the errors may come on different streams; joining them lets a
  // row list its fragments without saying which.
  const std::string said = outcome.out + outcome.err;
  for (std::string fragment : c.said) {
    // The loop copies each fragment so that it can be altered: THIS stands for the version
    // recorded when the page was made, from "GCC " to the end of the line, which cannot be written
    // into the table. The find succeeds because the line was chosen for holding "GCC ".
    fragment = replacedOnce(fragment, "THIS", compilerLine.substr(compilerLine.find("GCC ")));
    EXPECT_NE(said.find(fragment), std::string::npos) << fragment << "\n" << said;
  }
  for (const std::string& fragment : c.absent)
    EXPECT_EQ(said.find(fragment), std::string::npos) << fragment << "\n" << said;
  fs::remove_all(work);
}

const std::string listingBlock = "the block \"machine-code linux mmx_logic WinMain mm0\"";

// The rows pair up to show the rule. With compiler 99.1.0 recorded, a changed listing still gives
// exit code 0, as it is not compared, whereas the same change under the real record gives 1. A
// changed window or source block gives 1 even with the foreign record.
const Versions versions[] = {
    {"same_tools_as_made", "", "", 0, {}, {"not compared", "not current"}},
    {"other_compiler",
     "GCC 99.1.0",
     "",
     0,
     {listingBlock + " was made with linux compiler GCC 99.1.0, this machine has THIS: not "
                     "compared",
      "1 block was not compared"},
     {"not current"}},
    {"other_compiler_listing_changed",
     "GCC 99.1.0",
     "machine-code linux mmx_logic WinMain mm0",
     0,
     {listingBlock + " was made with linux compiler GCC 99.1.0"},
     {"not current"}},
    {"other_compiler_window_changed",
     "GCC 99.1.0",
     "window mmx_logic",
     1,
     {listingBlock + " was made with linux compiler GCC 99.1.0",
      "the block \"window mmx_logic\" is not current with the code"},
     {}},
    {"other_compiler_source_changed",
     "GCC 99.1.0",
     "source",
     1,
     {"the block \"source demos/mmx_logic/mmx_logic.cpp \"int WINAPI WinMain\" \"}\"\" is not "
      "current with the code"},
     {}},
    {"same_tools_listing_changed",
     "",
     "machine-code linux mmx_logic WinMain mm0",
     1,
     {listingBlock + " is not current with the code"},
     {"not compared"}},
};

INSTANTIATE_TEST_SUITE_P(Pages, PagesToolVersions, ::testing::ValuesIn(versions), caseName);

// A plain TEST without a parameter, so it is listed apart from the parameterised cases, which
// carry the prefix Pages/.
TEST(PagesToolVersions, APageWithoutItsRecordIsNotCurrent) {
  const fs::path work = freshFolder("versions-not-recorded");
  const fs::path page = work / "page.md";
  std::string text = madePage(work, page, blocksOf(versionedMarkers));
  const auto record = text.find("\n<!-- The versions of the tools");
  ASSERT_NE(record, std::string::npos) << text;
  // Cuts the page just before the record and keeps the blocks as made, so the missing record is
  // the only thing that can make the page out of date.
  files::write(page, text.substr(0, record));

  auto outcome = runPages(work, {"--check", page.string()});

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find("the versions of the tools that made its blocks are not recorded at "
                             "its end as they would be now (linux compiler, linux binutils)"),
            std::string::npos)
      << outcome.err;
  fs::remove_all(work);
}

// The stepping view's text comes from the listing the build wrote with
// objdump: a step block's page records the compiler and the binutils.
TEST(PagesToolVersions, AStepBlockRecordsTheCompilerAndTheBinutils) {
  const fs::path work = freshFolder("versions-step");
  const fs::path page = work / "page.md";
  const std::string text = madePage(work, page, blocksOf({"step mmx_probe --cpu core-i7-6500u"}));
  EXPECT_GT(lineHolding(text, "linux compiler: GCC ").first, 0) << text;
  EXPECT_GT(lineHolding(text, "linux binutils: ").first, 0) << text;
  // 0 is the "not found" result: the page must not name gdb among its tools, as the steps are made
  // through ptrace, which the next check looks for.
  EXPECT_EQ(lineHolding(text, "gdb: ").first, 0) << text;
  EXPECT_GT(lineHolding(text, "stepped through ptrace").first, 0) << text;
  fs::remove_all(work);
}

// ---- the README's sample of the stepping view ----

TEST(PagesReadme, TheSampleOfTheSteppingViewIsCheckedAgainstItsPage) {
  // Works on a copy, so the README in the source tree is never written. The script is the real
  // tree's, and so the quoted page is the one in its docs folder.
  const fs::path work = freshFolder("readme");
  const fs::path readme = work / "README.md";
  const std::string text = files::read(fs::path(SOURCE_DIR) / "README.md");
  const auto [number, line] = lineHolding(text, "paddq mm0,QWORD PTR [konst1]");
  ASSERT_GT(number, 0) << "the README shows no PADDQ step";
  const auto [marker, markerLine] = lineHolding(text, "<!-- generated: quote docs/mmx_arith.md");
  ASSERT_GT(marker, 0) << "the README quotes no block of mmx_arith's page";
  // Both searches take the first match in the README; the marker must come before the sample's
  // line for that line to belong to the quoted block.
  ASSERT_LT(marker, number);
  files::write(readme, text);

  // The unchanged copy must pass first. Otherwise the failure expected below could come from a
  // README that was out of date already, and not from the edit.
  auto current = runPages(work, {"--check", readme.string()});
  ASSERT_TRUE(current.exited) << current.out << current.err;
  EXPECT_EQ(current.exitCode, 0) << current.out << current.err;

  // Changes the end of the value from 7799 to 7800. If the line no longer held that value, nothing
  // would change, the second check would exit with 0, and the test would fail there.
  const std::string changed = replacedOnce(line, "1122_3344_5566_7799", "1122_3344_5566_7800");
  files::write(readme, replacedOnce(text, line, changed));
  auto outcome = runPages(work, {"--check", readme.string()});

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  // Takes the marker's text out of its comment: "<!-- generated: " is 16 characters and " -->" is
  // 4. For "<!-- generated: run mmx_probe -->", 33 characters long, 13 remain: "run mmx_probe".
  // This works only if the marker stands alone on its line.
  const std::string block = markerLine.substr(16, markerLine.size() - 16 - 4);
  EXPECT_NE(outcome.err.find(readme.string() + ", line " + std::to_string(marker) +
                             ": the block \"" + block + "\" is not current with the code; line " +
                             std::to_string(number) + ":\n  in the page: " + changed),
            std::string::npos)
      << outcome.err;
  fs::remove_all(work);
}

}  // namespace
