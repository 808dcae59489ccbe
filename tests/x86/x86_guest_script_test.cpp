// tests/x86/x86_guest.sh and tests/x86/x86_test.sh without a real guest: small
// fakes (tests/x86/fake_*.sh) stand in for qemu-system-x86_64,
// mmdebstrap and mke2fs through X86_GUEST_QEMU, X86_GUEST_MMDEBSTRAP and
// X86_GUEST_MKE2FS, and do at once what the guest or the build would: the
// cache folder, the lock, the key, the checks of a kept guest, the time limit,
// the end of qemu however the script ends, what the guest left in the shared
// folder, the ZIP the stage takes and how it judges a run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

const fs::path sourceDir = SOURCE_DIR;
const fs::path guestScript = sourceDir / "tests/x86/x86_guest.sh";

std::string fake(const char* name) {
  return (sourceDir / "tests/x86" / (std::string("fake_") + name + ".sh")).string();
}

void writeExecutable(const fs::path& path, const std::string& text) {
  files::write(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::string shown(const process::Outcome& outcome) {
  return "exit " + std::to_string(outcome.exited ? outcome.exitCode : -outcome.signal) +
         "\n--- out:\n" + outcome.out + "\n--- err:\n" + outcome.err;
}

// ---- processes the scripts leave behind ----

// The processes whose command line names `token` (a test's own folder) or
// that are in the process group `group`: what a script under test left
// running. Zombies are not counted: they have ended.
std::vector<int> processesLeft(const std::string& token, int group) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (pid == getpid()) continue;
    std::string stat = files::read(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    int parent = 0, processGroup = 0;
    fields >> state >> parent >> processGroup;
    if (state == "Z") continue;
    std::string commandLine = files::read(entry.path() / "cmdline");
    for (char& c : commandLine)
      if (c == '\0') c = ' ';
    if ((group > 0 && processGroup == group) || commandLine.find(token) != std::string::npos)
      found.push_back(pid);
  }
  return found;
}

// Waits (bounded) for whatever the script left to end; what is still there
// is named and killed, so that no test leaves a process behind.
std::string leftRunning(const std::string& token, int group) {
  const long long deadline = process::nowMilliseconds() + 30000;
  std::vector<int> left = processesLeft(token, group);
  while (!left.empty() && process::nowMilliseconds() < deadline) {
    usleep(100000);
    left = processesLeft(token, group);
  }
  std::string named;
  for (int pid : left) {
    std::string commandLine = files::read("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : commandLine)
      if (c == '\0') c = ' ';
    named += std::to_string(pid) + ": " + commandLine + "\n";
    kill(pid, SIGKILL);
  }
  return named;
}

// A folder of this test's own (the cases run in parallel), empty at the start
// and removed at the end with anything still running from it.
class Scratch {
 public:
  Scratch() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ =
        fs::path(::testing::TempDir()) /
        ("x86-guest-test-" + testNameOf(std::string(test->test_suite_name()) + "-" + test->name()) +
         "-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~Scratch() {
    leftRunning(root_.string(), 0);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  fs::path operator/(const std::string& part) const { return root_ / part; }

 private:
  fs::path root_;
};

// The scripts' settings for a test: a cache of its own, the fakes, and none
// of the settings of whoever runs the tests.
Environment settings(const Scratch& scratch) {
  return {{"X86_GUEST_CACHE", (scratch / "cache").string()},
          {"X86_GUEST_QEMU", fake("qemu")},
          {"X86_GUEST_MMDEBSTRAP", fake("mmdebstrap")},
          {"X86_GUEST_MKE2FS", fake("mke2fs")},
          {"X86_GUEST_KEEP_FAILED", ""},
          {"X86_GUEST_LOCK_WAIT", ""},
          {"X86_GUEST_LIMIT", "100"},
          {"X86_RUNS", "suite"},
          {"FAKE_QEMU_PID_FILE", (scratch / "qemu.pid").string()},
          {"FAKE_GUEST_LEAVES", ""},
          {"FAKE_GUEST_SLEEP", ""},
          {"FAKE_MMDEBSTRAP", ""},
          {"FAKE_MMDEBSTRAP_PID_FILE", (scratch / "mmdebstrap.pid").string()}};
}

Environment with(Environment environment, const Environment& more) {
  for (const auto& [name, value] : more) {
    bool replaced = false;
    for (auto& [oldName, oldValue] : environment)
      if (oldName == name) {
        oldValue = value;
        replaced = true;
      }
    if (!replaced) environment.emplace_back(name, value);
  }
  return environment;
}

process::Outcome runScript(const fs::path& script, std::vector<std::string> arguments,
                           const Environment& environment, int timeoutSeconds = 60) {
  process::Options options;
  options.arguments = std::move(arguments);
  options.environment = environment;
  return process::run(script.string(), options, timeoutSeconds);
}

// The folder the script keeps its guests in: the one its current guest's
// folder is in.
fs::path guestsFolder(const Environment& environment, const fs::path& script = guestScript) {
  auto outcome = runScript(script, {"folder"}, environment);
  EXPECT_EQ(outcome.exitCode, 0) << shown(outcome);
  std::string folder = outcome.out.substr(0, outcome.out.find('\n'));
  return fs::path(folder).parent_path();
}

// Builds a guest with the fakes; the fake qemu's mark of a boot (the set-up's)
// is then removed, so that a test sees whether its own command booted one.
void buildGuest(const Scratch& scratch, const Environment& environment,
                const fs::path& script = guestScript) {
  auto outcome = runScript(script, {"build"}, environment);
  ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << shown(outcome);
  fs::remove(scratch / "qemu.pid");
}

// ---- starting a script to stop it ----

enum class ErrorOutput { ToLog, Closed, ReaderGone };

// Starts script in a process group of its own, its output in `log`.
int startScript(const fs::path& script, const std::vector<std::string>& arguments,
                const Environment& environment, const fs::path& log,
                ErrorOutput error = ErrorOutput::ToLog) {
  int gone[2] = {-1, -1};
  if (error == ErrorOutput::ReaderGone && pipe(gone) != 0) std::abort();
  const int pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    if (error == ErrorOutput::ToLog) dup2(out, 2);
    if (error == ErrorOutput::Closed) close(2);
    if (error == ErrorOutput::ReaderGone) {
      close(gone[0]);
      dup2(gone[1], 2);
    }
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(script.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(script.c_str(), argv.data());
    _exit(127);
  }
  if (error == ErrorOutput::ReaderGone) {
    close(gone[0]);
    close(gone[1]);
  }
  return pid;
}

// The wait status of pid once it ended, or nothing when it did not end in time.
std::optional<int> endOf(int pid, int seconds) {
  const long long deadline = process::nowMilliseconds() + seconds * 1000LL;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (process::nowMilliseconds() > deadline) return std::nullopt;
    usleep(50000);
  }
}

// Whether file appears with something in it in time (a missing file reads as
// empty). A fake writes its process id with the shell's "echo $$ >file", which
// creates the file empty before it writes: under load a reader can come in
// between.
bool appears(const fs::path& file, int seconds) {
  const long long deadline = process::nowMilliseconds() + seconds * 1000LL;
  while (files::read(file).empty()) {
    if (process::nowMilliseconds() > deadline) return false;
    usleep(50000);
  }
  return true;
}

// ---- GoogleTest's output, as the guest's runs leave it ----

struct CaseResult {
  std::string suite;
  std::string name;
  std::string result;  // COMPLETED or SKIPPED
};

// What --gtest_output=json writes, for these cases.
std::string gtestJson(const std::vector<CaseResult>& cases) {
  std::ostringstream json;
  json << "{\n  \"tests\": " << cases.size()
       << ",\n  \"failures\": 0,\n  \"disabled\": 0,\n  \"errors\": 0,\n"
          "  \"name\": \"AllTests\",\n  \"testsuites\": [";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CaseResult& c = cases[i];
    json << (i ? "," : "") << "\n    {\n      \"name\": \"" << c.suite
         << "\",\n      \"tests\": 1,\n      \"failures\": 0,\n      \"testsuite\": [\n"
            "        {\n          \"name\": \""
         << c.name << "\",\n          \"status\": \"RUN\",\n          \"result\": \"" << c.result
         << "\",\n          \"classname\": \"" << c.suite << "\"\n        }\n      ]\n    }";
  }
  json << "\n  ]\n}\n";
  return json.str();
}

// GoogleTest's summary on standard output, for the same cases.
std::string gtestSummary(const std::vector<CaseResult>& cases) {
  int passed = 0;
  std::string skipped;
  for (const CaseResult& c : cases) {
    if (c.result == "SKIPPED")
      skipped += "[  SKIPPED ] " + c.suite + "." + c.name + "\n";
    else
      ++passed;
  }
  const int skips = static_cast<int>(cases.size()) - passed;
  std::string summary = "[==========] " + std::to_string(cases.size()) +
                        " tests from 1 test suite ran. (5 ms total)\n[  PASSED  ] " +
                        std::to_string(passed) + " tests.\n";
  if (skips > 0) summary += "[  SKIPPED ] " + std::to_string(skips) + " tests, listed below:\n";
  return summary + skipped;
}

// ---- a tree for the stage: the project's scripts, stand-ins for its builds ----

const std::string thisZip = std::string("lowlevel-demos-") + PROJECT_VERSION + "-win32.zip";
const std::string olderZip = "lowlevel-demos-0.0.0-win32.zip";

fs::path makeStageTree(const Scratch& scratch, const std::vector<std::string>& zips) {
  const fs::path tree = scratch / "tree";
  fs::create_directories(tree);
  fs::copy(sourceDir / "scripts", tree / "scripts", fs::copy_options::recursive);
  fs::create_directories(tree / "tests");
  fs::copy(sourceDir / "tests/x86", tree / "tests/x86", fs::copy_options::recursive);
  fs::copy_file(sourceDir / "CMakeLists.txt", tree / "CMakeLists.txt");
  fs::copy_file(sourceDir / "programs.txt", tree / "programs.txt");
  fs::create_directories(tree / "tools/step");
  fs::copy_file(sourceDir / "tools/step/step-processors.txt",
                tree / "tools/step/step-processors.txt");
  const fs::path skips = sourceDir / "tests/wine/skips_under_wine.txt";
  if (fs::exists(skips)) {
    fs::create_directories(tree / "tests/wine");
    fs::copy_file(skips, tree / "tests/wine/skips_under_wine.txt");
  }
  for (const char* file :
       {"tests/wine_suite_test.exe", "tests/quillpad_test.exe", "wine-tests/box_watcher.exe",
        "bin/quillpad.exe", "test-programs/raise_program.exe"})
    files::write(tree / "build/windows-x86" / file, "MZ");
  // The views' check reads the views it is given.
  writeExecutable(tree / "build/linux/tests/step_x86_view_test",
                  "#!/bin/sh\ncd \"$STEP_X86_VIEWS\" && cat step-*.log\n");
  for (const std::string& zip : zips) files::write(tree / "build/packages" / zip, "the ZIP " + zip);
  return tree;
}

// What the guest leaves for the stage's suite run.
void leaveSuiteRun(const fs::path& leaves, const std::vector<CaseResult>& cases,
                   bool withJson = true) {
  files::write(leaves / "out/runs.txt", "suite exit 0 seconds 1\n");
  files::write(leaves / "out/suite.log", gtestSummary(cases));
  if (withJson) files::write(leaves / "out/suite.json", gtestJson(cases));
}

const std::vector<CaseResult> allPassed = {{"Programs/ProgramCase", "Runs/msg_proc", "COMPLETED"},
                                           {"Quillpad", "HoldsTheLines", "COMPLETED"}};

// ==== the cache folder: only what the script made is removed ====

// The user's own folders in the folder given as the cache, and folders in
// the script's own folder it did not make (one named as its temporary
// folders, one named as a guest but without the mark of a complete one).
void placeOthersFolders(const fs::path& given, const fs::path& guests) {
  files::write(given / "my-photos/cat.jpg", "a cat");
  files::write(given / "old-project/main.c", "int main() {}");
  files::write(guests / "building.decoy/notes.txt", "notes");
  files::write(guests / "0123456789abcdef/plans.txt", "plans");
  files::write(guests / "my-notes/todo.txt", "todo");
}

void expectOthersFoldersKept(const fs::path& given, const fs::path& guests) {
  EXPECT_EQ(files::read(given / "my-photos/cat.jpg"), "a cat");
  EXPECT_EQ(files::read(given / "old-project/main.c"), "int main() {}");
  EXPECT_EQ(files::read(guests / "building.decoy/notes.txt"), "notes");
  EXPECT_EQ(files::read(guests / "0123456789abcdef/plans.txt"), "plans");
  EXPECT_EQ(files::read(guests / "my-notes/todo.txt"), "todo");
}

TEST(X86GuestBuild, RemovesOnlyTheGuestsAndUnfinishedBuildsItMade) {
  Scratch scratch;
  const Environment environment = settings(scratch);
  const fs::path given = scratch / "cache";
  const fs::path guests = guestsFolder(environment);
  placeOthersFolders(given, guests);

  // An older guest (made with another mke2fs: another key) and what a failed
  // build left: both the script's own.
  const fs::path otherMke2fs = scratch / "other-mke2fs.sh";
  fs::copy_file(fake("mke2fs"), otherMke2fs);
  const Environment older = with(environment, {{"X86_GUEST_MKE2FS", otherMke2fs.string()}});
  buildGuest(scratch, older);
  const std::string olderFolder = runScript(guestScript, {"folder"}, older).out;
  const fs::path olderGuest = olderFolder.substr(0, olderFolder.find('\n'));
  ASSERT_TRUE(fs::exists(olderGuest / "root.img")) << olderGuest;
  auto failed = runScript(guestScript, {"build"}, with(environment, {{"FAKE_MMDEBSTRAP", "fail"}}));
  ASSERT_NE(failed.exitCode, 0) << shown(failed);
  int unfinished = 0;
  for (const auto& entry : fs::directory_iterator(guests))
    if (entry.path().filename().string().rfind("building.", 0) == 0 &&
        entry.path().filename() != "building.decoy")
      ++unfinished;
  ASSERT_EQ(unfinished, 1) << "the failed build left no folder of its own";

  auto built = runScript(guestScript, {"build"}, environment);
  ASSERT_EQ(built.exitCode, 0) << shown(built);
  EXPECT_EQ(built.out, runScript(guestScript, {"folder"}, environment).out)
      << "a build prints its guest's folder, and nothing else";

  expectOthersFoldersKept(given, guests);
  EXPECT_FALSE(fs::exists(olderGuest)) << "the older guest is still there";
  EXPECT_NE(built.err.find(olderGuest.string()), std::string::npos)
      << "the removal is not said: " << built.err;
  for (const auto& entry : fs::directory_iterator(guests)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("building.", 0) != 0 || name == "building.decoy")
        << "an unfinished build is still there: " << name;
  }
}

TEST(X86GuestBuild, AFailedBuildLeavesWhatItDidNotMake) {
  Scratch scratch;
  const Environment environment = settings(scratch);
  const fs::path guests = guestsFolder(environment);
  placeOthersFolders(scratch / "cache", guests);

  auto failed = runScript(guestScript, {"build"}, with(environment, {{"FAKE_MMDEBSTRAP", "fail"}}));
  EXPECT_EQ(failed.exitCode, 1) << shown(failed);
  EXPECT_NE(failed.err.find("mmdebstrap failed"), std::string::npos) << failed.err;
  expectOthersFoldersKept(scratch / "cache", guests);
}

// A lock or a note of its holder that is a link elsewhere: opening it must
// neither empty nor write its target.
TEST(X86GuestBuild, WritesNoFileThroughALinkInItsFolder) {
  Scratch scratch;
  const Environment environment = settings(scratch);
  const fs::path guests = guestsFolder(environment);
  const fs::path victim = scratch / "host/precious.txt";
  files::write(victim, "precious\n");
  fs::create_directories(guests);
  for (const char* name : {".lock", ".holder"}) fs::create_symlink(victim, guests / name);

  auto built = runScript(guestScript, {"build"}, environment);
  EXPECT_EQ(built.exitCode, 0) << shown(built);
  EXPECT_EQ(files::read(victim), "precious\n");
}

TEST(X86GuestBuild, WaitsForAnotherBuildABoundedTimeNamingIt) {
  Scratch scratch;
  const Environment environment = settings(scratch);
  const int first =
      startScript(guestScript, {"build"}, with(environment, {{"FAKE_MMDEBSTRAP", "wait"}}),
                  scratch / "first.log");
  ASSERT_TRUE(appears(scratch / "mmdebstrap.pid", 60)) << files::read(scratch / "first.log");

  auto second =
      runScript(guestScript, {"build"}, with(environment, {{"X86_GUEST_LOCK_WAIT", "2"}}), 30);
  EXPECT_TRUE(second.exited) << "the second build is still waiting";
  EXPECT_EQ(second.exitCode, 1) << shown(second);
  EXPECT_NE(second.err.find("waiting"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("process " + std::to_string(first)), std::string::npos)
      << "the build it waits for is not named: " << second.err;
  EXPECT_NE(second.err.find("gave up"), std::string::npos) << second.err;

  // The first build, stopped as a job runner stops it, ends its mmdebstrap.
  kill(first, SIGTERM);
  auto ended = endOf(first, 60);
  EXPECT_TRUE(ended.has_value()) << "the first build did not end on SIGTERM";
  EXPECT_EQ(leftRunning(scratch.root().string(), first), "");
  if (!ended) {
    kill(-first, SIGKILL);
    endOf(first, 10);
  }
}

// ==== a kept guest is used only when whole ====

struct CutShort {
  const char* name;
  const char* file;  // cut to half its size; none: the guest as built
};

void PrintTo(const CutShort& c, std::ostream* os) {
  *os << c.name;
}

class X86GuestCached : public ::testing::TestWithParam<CutShort> {};

TEST_P(X86GuestCached, UsesAGuestOnlyWhenItsFilesAreWhole) {
  const CutShort& c = GetParam();
  Scratch scratch;
  const Environment environment = settings(scratch);
  buildGuest(scratch, environment);
  const std::string folder = runScript(guestScript, {"folder"}, environment).out;
  const fs::path guest = folder.substr(0, folder.find('\n'));
  if (c.file != nullptr) {
    const fs::path file = guest / c.file;
    fs::resize_file(file, fs::file_size(file) / 2);
  }

  auto cached = runScript(guestScript, {"cached"}, environment);
  fs::create_directories(scratch / "job");
  files::write(scratch / "job/job.sh", "true\n");
  auto run = runScript(guestScript, {"run", (scratch / "job").string(), "30"}, environment);
  if (c.file == nullptr) {
    EXPECT_EQ(cached.exitCode, 0) << shown(cached);
    EXPECT_EQ(cached.out, folder);
    EXPECT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_NE(run.err.find("the job's output"), std::string::npos)
        << "what the job printed is not shown: " << run.err;
  } else {
    EXPECT_EQ(cached.exitCode, 1) << shown(cached);
    EXPECT_EQ(cached.out, "");
    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_FALSE(fs::exists(scratch / "qemu.pid")) << "a guest cut short was booted";
  }
}

const CutShort cutShort[] = {
    {"whole", nullptr},
    {"disk_image_cut_short", "root.img"},
    {"kernel_cut_short", "vmlinuz"},
    {"initrd_cut_short", "initrd.img"},
};

INSTANTIATE_TEST_SUITE_P(Files, X86GuestCached, ::testing::ValuesIn(cutShort), caseName);

// ==== the key: every step that shapes the guest ====

struct KeyEdit {
  const char* name;
  const char* file;  // in the copy of tests/x86/
  const char* from;
  const char* to;
  bool changesTheGuest;
};

void PrintTo(const KeyEdit& c, std::ostream* os) {
  *os << c.name;
}

class X86GuestKey : public ::testing::TestWithParam<KeyEdit> {};

TEST_P(X86GuestKey, ChangesWithEveryStepThatShapesTheGuest) {
  const KeyEdit& c = GetParam();
  Scratch scratch;
  const Environment environment = settings(scratch);
  fs::create_directories(scratch / "tests");
  fs::copy(sourceDir / "tests/x86", scratch / "tests/x86", fs::copy_options::recursive);
  const fs::path script = scratch / "tests/x86/x86_guest.sh";
  const std::string before = runScript(script, {"folder"}, environment).out;
  ASSERT_NE(before, "");

  const fs::path edited = scratch / "tests/x86" / c.file;
  std::string text = files::read(edited);
  const auto at = text.find(c.from);
  ASSERT_NE(at, std::string::npos) << c.file << " holds no \"" << c.from << "\"";
  text.replace(at, std::string(c.from).size(), c.to);
  files::write(edited, text);
  const std::string after = runScript(script, {"folder"}, environment).out;

  if (c.changesTheGuest)
    EXPECT_NE(after, before) << "the same guest is used after: " << c.from << " -> " << c.to;
  else
    EXPECT_EQ(after, before) << "a new guest is made after: " << c.from << " -> " << c.to;
}

const KeyEdit keyEdits[] = {
    {"disk_image_size", "x86_guest.sh", "-F \"$work/root.img\" 6G", "-F \"$work/root.img\" 7G",
     true},
    {"initrd_modules", "x86_guest.sh", "virtio_pci virtio_blk ext4",
     "virtio_pci virtio_blk virtio_net ext4", true},
    {"initrd_hook", "x86_guest.sh", "echo MODULES=list >", "echo MODULES=most >", true},
    {"mmdebstrap_variant", "x86_guest.sh", "--variant=apt", "--variant=important", true},
    {"set_up_boot_memory", "x86_guest.sh", "-m 2048", "-m 3072", true},
    {"package_list", "guest/packages.txt", "\nunzip\n", "\nunzip\nzip\n", true},
    {"set_up_script", "guest/prepare.sh", "wineboot -i\"", "wineboot --init\"", true},
    {"first_process", "guest/init.sh", "msize=262144", "msize=524288", true},
    {"a_comment_in_the_build", "x86_guest.sh", "# Wine's prefix, made once in the guest",
     "# The prefix of Wine, made once in the guest", false},
    {"the_usage_text", "x86_guest.sh", "Makes the guest unless", "Builds the guest unless", false},
};

INSTANTIATE_TEST_SUITE_P(Edits, X86GuestKey, ::testing::ValuesIn(keyEdits), caseName);

// ==== the time limits, checked before anything starts ====

struct Limit {
  const char* name;
  const char* script;   // "run": the guest script's run; "stage"; "build" (the lock's wait)
  const char* setting;  // the value given
};

void PrintTo(const Limit& c, std::ostream* os) {
  *os << c.name;
}

class X86GuestLimits : public ::testing::TestWithParam<Limit> {};

TEST_P(X86GuestLimits, ARefusedLimitStartsNothing) {
  const Limit& c = GetParam();
  Scratch scratch;
  Environment environment = settings(scratch);
  const std::string script = c.script;
  fs::path tree;
  if (script == "stage") tree = makeStageTree(scratch, {thisZip});
  const fs::path guestCommand = script == "stage" ? tree / "tests/x86/x86_guest.sh" : guestScript;
  buildGuest(scratch, environment, guestCommand);
  // A guest that would not end: a limit that is not taken leaves it running.
  environment = with(environment, {{"FAKE_GUEST_SLEEP", "300"}});

  process::Outcome outcome;
  if (script == "run") {
    fs::create_directories(scratch / "job");
    files::write(scratch / "job/job.sh", "true\n");
    outcome = runScript(guestScript, {"run", (scratch / "job").string(), c.setting}, environment);
  } else if (script == "stage") {
    outcome = runScript(tree / "tests/x86/x86_test.sh", {},
                        with(environment, {{"X86_GUEST_LIMIT", c.setting}}));
  } else {
    outcome = runScript(guestScript, {"build", "--rebuild"},
                        with(environment, {{"X86_GUEST_LOCK_WAIT", c.setting}}));
  }

  EXPECT_TRUE(outcome.exited) << "still running after 60 s";
  EXPECT_EQ(outcome.exitCode, 2) << shown(outcome);
  EXPECT_NE(outcome.err.find("whole number of seconds"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(std::string("'") + c.setting + "'"), std::string::npos) << outcome.err;
  EXPECT_FALSE(fs::exists(scratch / "qemu.pid")) << "the guest was started";
  EXPECT_EQ(leftRunning(scratch.root().string(), 0), "");
}

const Limit limits[] = {
    {"run_letters", "run", "abc"},
    {"run_exponent", "run", "1e3"},
    {"run_zero", "run", "0"},
    {"run_negative", "run", "-5"},
    {"run_fraction", "run", "1.5"},
    {"run_leading_zero", "run", "010"},
    {"run_beyond_a_day", "run", "86401"},
    {"run_far_too_long", "run", "99999999999999999999"},
    {"stage_letters", "stage", "abc"},
    {"stage_exponent", "stage", "1e3"},
    {"stage_zero", "stage", "0"},
    {"stage_beyond_a_day", "stage", "86401"},
    {"lock_wait_letters", "build", "abc"},
    {"lock_wait_exponent", "build", "1e3"},
    {"lock_wait_zero", "build", "0"},
};

INSTANTIATE_TEST_SUITE_P(Values, X86GuestLimits, ::testing::ValuesIn(limits), caseName);

// ==== the guest ends with the script, however the script ends ====

struct Ending {
  const char* name;
  const char* script;  // "run" or "stage"
  int signal;          // sent once the guest runs; 0: none
  ErrorOutput error;   // standard error as the script starts
};

void PrintTo(const Ending& c, std::ostream* os) {
  *os << c.name;
}

class X86GuestEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(X86GuestEnding, EndsTheGuestWithIt) {
  const Ending& c = GetParam();
  Scratch scratch;
  Environment environment = settings(scratch);
  const bool stage = std::string(c.script) == "stage";
  fs::path tree;
  if (stage) tree = makeStageTree(scratch, {thisZip});
  buildGuest(scratch, environment, stage ? tree / "tests/x86/x86_guest.sh" : guestScript);
  environment = with(environment, {{"FAKE_GUEST_SLEEP", "300"}});

  int pid;
  if (stage) {
    pid = startScript(tree / "tests/x86/x86_test.sh", {}, environment, scratch / "script.log",
                      c.error);
  } else {
    fs::create_directories(scratch / "job");
    files::write(scratch / "job/job.sh", "true\n");
    pid = startScript(guestScript, {"run", (scratch / "job").string(), "100"}, environment,
                      scratch / "script.log", c.error);
  }
  if (c.signal != 0) {
    ASSERT_TRUE(appears(scratch / "qemu.pid", 60))
        << "the guest did not start: " << files::read(scratch / "script.log");
    kill(pid, c.signal);
  }
  auto ended = endOf(pid, 60);
  EXPECT_TRUE(ended.has_value()) << "the script did not end: "
                                 << files::read(scratch / "script.log");
  EXPECT_EQ(leftRunning(scratch.root().string(), pid), "")
      << "left running; the script said: " << files::read(scratch / "script.log");
  if (!ended) {
    kill(pid, SIGKILL);
    endOf(pid, 10);
  } else if (c.signal != SIGKILL) {
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0)
        << "wait status " << *ended << ": " << files::read(scratch / "script.log");
  }
}

const Ending endings[] = {
    {"run_SIGTERM", "run", SIGTERM, ErrorOutput::ToLog},
    {"run_SIGINT", "run", SIGINT, ErrorOutput::ToLog},
    {"run_SIGHUP", "run", SIGHUP, ErrorOutput::ToLog},
    {"run_SIGKILL", "run", SIGKILL, ErrorOutput::ToLog},
    {"run_error_with_standard_error_closed", "run", 0, ErrorOutput::Closed},
    {"run_standard_error_to_a_pipe_nobody_reads", "run", 0, ErrorOutput::ReaderGone},
    {"stage_SIGTERM", "stage", SIGTERM, ErrorOutput::ToLog},
    {"stage_SIGINT", "stage", SIGINT, ErrorOutput::ToLog},
};

INSTANTIATE_TEST_SUITE_P(Ways, X86GuestEnding, ::testing::ValuesIn(endings), caseName);

// ==== what the guest left in the shared folder is not followed ====

struct LeftLinks {
  const char* name;
  const char* script;                   // "run" or "stage"
  std::vector<std::string> links;       // in the shared folder, to the host's file
  std::vector<std::string> leftBefore;  // links an earlier guest left there
};

void PrintTo(const LeftLinks& c, std::ostream* os) {
  *os << c.name;
}

class X86GuestLinks : public ::testing::TestWithParam<LeftLinks> {};

TEST_P(X86GuestLinks, NeitherReadNorWrittenThrough) {
  const LeftLinks& c = GetParam();
  Scratch scratch;
  const bool stage = std::string(c.script) == "stage";
  const fs::path victim = scratch / "host/secret.txt";
  files::write(victim, "SECRET-of-the-host\n");
  const fs::path leaves = scratch / "leaves";
  fs::create_directories(leaves);
  if (stage) {
    files::write(leaves / "out/runs.txt",
                 "step-msg_proc exit 0 seconds 1\nstep-mmx_arith exit 0 seconds 1\n"
                 "step-block_copy exit 0 seconds 1\nsuite exit 0 seconds 1\n");
    files::write(leaves / "out/suite.json", gtestJson(allPassed));
  }
  for (const std::string& link : c.links) {
    fs::create_directories((leaves / link).parent_path());
    fs::remove(leaves / link);
    fs::create_symlink(victim, leaves / link);
  }
  // The guest is made first, without what this guest leaves.
  Environment environment = settings(scratch);
  const fs::path tree = stage ? makeStageTree(scratch, {thisZip}) : fs::path();
  buildGuest(scratch, environment, stage ? tree / "tests/x86/x86_guest.sh" : guestScript);
  environment =
      with(environment, {{"FAKE_GUEST_LEAVES", leaves.string()}, {"X86_RUNS", "step suite"}});

  process::Outcome outcome;
  if (stage) {
    outcome = runScript(tree / "tests/x86/x86_test.sh", {}, environment);
  } else {
    const fs::path job = scratch / "job";
    files::write(job / "job.sh", "true\n");
    for (const std::string& link : c.leftBefore) fs::create_symlink(victim, job / link);
    outcome = runScript(guestScript, {"run", job.string(), "30"}, environment);
  }

  EXPECT_TRUE(outcome.exited) << shown(outcome);
  EXPECT_EQ(outcome.exitCode, 1) << shown(outcome);
  EXPECT_EQ(files::read(victim), "SECRET-of-the-host\n") << "written through a link";
  EXPECT_EQ((outcome.out + outcome.err).find("SECRET"), std::string::npos)
      << "read through a link: " << shown(outcome);
}

const LeftLinks leftLinks[] = {
    {"run_exit_code_and_output", "run", {"job.exit", "job.log"}, {"console.log", "qemu.log"}},
    {"run_exit_code", "run", {"job.exit"}, {}},
    {"stage_results",
     "stage",
     {"out/runs.txt", "out/suite.json", "out/suite.log", "out/step-msg_proc.log",
      "out/step-check.log"},
     {}},
    {"stage_views", "stage", {"out/step-msg_proc.log", "out/step-check.log"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Links, X86GuestLinks, ::testing::ValuesIn(leftLinks), caseName);

// ==== the stage: the ZIP of this version, each run judged by its results ====

struct ZipChoice {
  const char* name;
  std::vector<std::string> zips;  // in build/packages
  bool taken;                     // this version's ZIP goes to the guest
};

void PrintTo(const ZipChoice& c, std::ostream* os) {
  *os << c.name;
}

class X86StageZip : public ::testing::TestWithParam<ZipChoice> {};

TEST_P(X86StageZip, TakesTheZipOfThisVersion) {
  const ZipChoice& c = GetParam();
  ASSERT_NE(std::string(PROJECT_VERSION), "0.0.0");
  Scratch scratch;
  const fs::path tree = makeStageTree(scratch, c.zips);
  buildGuest(scratch, settings(scratch), tree / "tests/x86/x86_guest.sh");
  leaveSuiteRun(scratch / "leaves", allPassed);
  auto outcome =
      runScript(tree / "tests/x86/x86_test.sh", {},
                with(settings(scratch), {{"FAKE_GUEST_LEAVES", (scratch / "leaves").string()}}));

  std::vector<std::string> given;
  if (fs::exists(tree / "build/x86-guest/job/in"))
    for (const auto& entry : fs::directory_iterator(tree / "build/x86-guest/job/in"))
      if (entry.path().extension() == ".zip") given.push_back(entry.path().filename().string());
  if (c.taken) {
    EXPECT_EQ(outcome.exitCode, 0) << shown(outcome);
    EXPECT_EQ(given, std::vector<std::string>{thisZip});
  } else {
    EXPECT_EQ(outcome.exitCode, 1) << shown(outcome);
    EXPECT_NE(outcome.err.find(thisZip), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(scratch / "qemu.pid")) << "the guest was started";
  }
}

const ZipChoice zipChoices[] = {
    {"this_version_beside_an_older_one", {olderZip, thisZip}, true},
    {"only_another_version", {olderZip}, false},
};

INSTANTIATE_TEST_SUITE_P(Packages, X86StageZip, ::testing::ValuesIn(zipChoices), caseName);

struct Verdict {
  const char* name;
  std::vector<CaseResult> cases;
  bool withJson;  // the run left GoogleTest's JSON output
  bool passes;
  const char* says;  // a line the stage prints
};

void PrintTo(const Verdict& c, std::ostream* os) {
  *os << c.name;
}

class X86StageVerdict : public ::testing::TestWithParam<Verdict> {};

TEST_P(X86StageVerdict, JudgesARunByItsJsonResults) {
  const Verdict& c = GetParam();
  Scratch scratch;
  const fs::path tree = makeStageTree(scratch, {thisZip});
  buildGuest(scratch, settings(scratch), tree / "tests/x86/x86_guest.sh");
  leaveSuiteRun(scratch / "leaves", c.cases, c.withJson);
  auto outcome =
      runScript(tree / "tests/x86/x86_test.sh", {},
                with(settings(scratch), {{"FAKE_GUEST_LEAVES", (scratch / "leaves").string()}}));
  EXPECT_EQ(outcome.exitCode, c.passes ? 0 : 1) << shown(outcome);
  EXPECT_NE((outcome.out + outcome.err).find(c.says), std::string::npos) << shown(outcome);
}

const Verdict verdicts[] = {
    {"all_passed", allPassed, true, true, "suite: 2 passed"},
    {"none_passed_all_skipped",
     {{"Quillpad", "HoldsTheLines", "SKIPPED"}},
     true,
     false,
     "no case passed"},
    {"the_expected_skip",
     {{"Programs/ProgramCase", "Runs/msg_proc", "COMPLETED"},
      {"Quillpad", "AWindowThatCannotBeMadeShowsItsErrorUntilAnswered", "SKIPPED"}},
     true,
     true,
     "skipped as expected: Quillpad.AWindowThatCannotBeMadeShowsItsErrorUntilAnswered"},
    {"a_skip_not_expected",
     {{"Programs/ProgramCase", "Runs/msg_proc", "COMPLETED"},
      {"Quillpad", "HoldsTheLines", "SKIPPED"}},
     true,
     false,
     "skipped, and not on the list"},
    {"no_json_output", allPassed, false, false, "suite.json is missing"},
};

INSTANTIATE_TEST_SUITE_P(Runs, X86StageVerdict, ::testing::ValuesIn(verdicts), caseName);

}  // namespace
