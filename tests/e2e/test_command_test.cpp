// The test command's own rules (scripts/lib/packages.sh, scripts/lib/stages.sh): a
// package apt cannot install is named with apt's own words and never taken
// for a stage that may be left out; apt waits a bounded time for its lock; as
// root a stage that cannot run fails the command; without root the last line
// never says that everything passed when a stage was left out.
//
// apt-get is a stand-in on PATH that says what the real one says when its
// lock stays held or a package is unknown, and notes how it was called.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/case_names.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

const char* const absentPackage = "lowlevel-demos-test-absent-package";

bool isRoot() {
  return geteuid() == 0;
}

// A folder the scripts are copied into, readable by every user (the checkout
// may lie in root's own home, which an unprivileged user cannot enter), with
// a stand-in apt-get in bin/.
struct Scratch {
  fs::path folder;

  explicit Scratch(const std::string& name) {
    folder =
        fs::path(::testing::TempDir()) / ("test-command-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "bin");
    for (const char* script : {"packages.sh", "stages.sh"})
      fs::copy_file(fs::path(SOURCE_DIR) / "scripts/lib" / script, folder / script);
    // Says what apt says; FAKE_APT_UPDATE and FAKE_APT_INSTALL name what each
    // of its commands does: "ok", or an exit code and apt's message.
    std::ofstream(folder / "bin" / "apt-get") << R"(#!/bin/bash
echo "$*" >>"$(dirname "$0")/../apt-calls"
for arg in "$@"; do
  case $arg in update) behaviour=$FAKE_APT_UPDATE ;; install) behaviour=$FAKE_APT_INSTALL ;; esac
done
[ "$behaviour" = ok ] && exit 0
echo "Reading package lists..."
echo "${behaviour#* }" >&2
exit "${behaviour%% *}"
)";
    fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
    fs::permissions(folder / "bin", fs::perms::all, fs::perm_options::replace);
    fs::permissions(folder / "bin" / "apt-get", fs::perms::all, fs::perm_options::replace);
  }
  ~Scratch() { fs::remove_all(folder); }

  std::string aptCalls() const { return files::read(folder / "apt-calls"); }

  // Runs a bash snippet with both scripts sourced and the stand-in first on
  // PATH; with unprivileged, as the user nobody.
  process::Outcome run(const std::string& snippet,
                       std::vector<std::pair<std::string, std::string>> environment = {},
                       bool unprivileged = false) const {
    process::Options options;
    // The tests themselves run with PACKAGES_NO_INSTALL set; whether these
    // scripts see it is each case's to say.
    const std::string script = "unset PACKAGES_NO_INSTALL; cd '" + folder.string() +
                               "' && source ./packages.sh && source ./stages.sh && " + snippet;
    environment.push_back({"PATH", (folder / "bin").string() + ":" + std::getenv("PATH")});
    options.environment = environment;
    if (unprivileged && isRoot()) {
      options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c",
                           script};
      return process::run("/usr/bin/setpriv", options);
    }
    options.arguments = {"-c", script};
    return process::run("/bin/bash", options);
  }
};

// --- apt cannot install: the package and apt's own words, and a failure ---

struct AptFailure {
  const char* name;
  const char* update;   // what apt-get update does
  const char* install;  // what apt-get install does
  const char* said;     // a line of the output that names the failure
};

void PrintTo(const AptFailure& c, std::ostream* os) {
  *os << c.name;
}

class PackagesAptFails : public ::testing::TestWithParam<AptFailure> {};

TEST_P(PackagesAptFails, NamesThePackageAndAptsErrorAndFails) {
  if (!isRoot()) GTEST_SKIP() << "ensure_packages installs only as root";
  const AptFailure& c = GetParam();
  Scratch scratch(c.name);
  auto outcome = scratch.run(std::string("ensure_packages 'the test' ") + absentPackage,
                             {{"FAKE_APT_UPDATE", c.update}, {"FAKE_APT_INSTALL", c.install}});

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
  EXPECT_NE(outcome.out.find(std::string("Could not install for the test: ") + absentPackage),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find(c.said), std::string::npos) << outcome.out;
  // Every apt-get call waits for the lock a bounded time.
  std::istringstream calls(scratch.aptCalls());
  int count = 0;
  for (std::string call; std::getline(calls, call); ++count)
    EXPECT_NE(call.find("-o DPkg::Lock::Timeout=600"), std::string::npos) << call;
  EXPECT_GT(count, 0) << "apt-get was not called";
}

const AptFailure aptFailures[] = {
    {"lock_held", "ok",
     "100 E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)",
     "    E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)"},
    {"package_unknown", "ok", "100 E: Unable to locate package lowlevel-demos-test-absent-package",
     "    E: Unable to locate package lowlevel-demos-test-absent-package"},
    {"update_fails", "100 E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease",
     "ok", "(apt-get update failed; it said:)"},
    // apt ended well, yet the package is not there: not taken for installed.
    {"installed_nothing", "ok", "ok", "(apt-get ended well, but they are not installed)"},
};

INSTANTIATE_TEST_SUITE_P(Apt, PackagesAptFails, ::testing::ValuesIn(aptFailures), caseName);

// --- nothing to install, or not allowed to: apt is never called ---

struct NoInstall {
  const char* name;
  bool unprivileged;
  bool noInstallSet;
};

void PrintTo(const NoInstall& c, std::ostream* os) {
  *os << c.name;
}

class PackagesNotInstalled : public ::testing::TestWithParam<NoInstall> {};

TEST_P(PackagesNotInstalled, SaysWhatIsMissingAndHowToInstallIt) {
  const NoInstall& c = GetParam();
  if (!c.unprivileged && !isRoot()) GTEST_SKIP() << "the case of root needs root";
  Scratch scratch(c.name);
  std::vector<std::pair<std::string, std::string>> environment = {{"FAKE_APT_UPDATE", "ok"},
                                                                  {"FAKE_APT_INSTALL", "ok"}};
  auto outcome = scratch.run(std::string(c.noInstallSet ? "export PACKAGES_NO_INSTALL=1; " : "") +
                                 "ensure_packages 'the test' dpkg " + absentPackage,
                             environment, c.unprivileged);

  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  // Only the missing one is named: dpkg is always installed.
  EXPECT_NE(outcome.out.find(std::string("Missing for the test: ") + absentPackage + " \n"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find(std::string("install with: sudo apt-get install -y ") + absentPackage),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(scratch.aptCalls(), "") << "apt-get was called";
}

const NoInstall notInstalled[] = {
    {"not_root", true, false},
    // The tests run several at once: none of them may start an apt-get.
    {"root_in_the_tests", false, true},
};

INSTANTIATE_TEST_SUITE_P(Packages, PackagesNotInstalled, ::testing::ValuesIn(notInstalled),
                         caseName);

TEST(Packages, PresentOnesNeedNoApt) {
  Scratch scratch("present");
  auto outcome = scratch.run("ensure_packages 'the test' dpkg bash && echo ready",
                             {{"FAKE_APT_UPDATE", "100 E: not to be called"},
                              {"FAKE_APT_INSTALL", "100 E: not to be called"}});
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out, "ready\n");
  EXPECT_EQ(scratch.aptCalls(), "");
}

// --- the stages and the last line ---

const char* const oneStageLeftOut =
    "stage_ran 'linux: build and tests'; stage_cannot_run 'the Wine suite' 'it needs wine64';"
    " stage_ran 'the fuzz targets'; stages_summary";

TEST(Stages, AsRootOneThatCannotRunFailsTheCommand) {
  if (!isRoot()) GTEST_SKIP() << "the case of root needs root";
  Scratch scratch("stages-root");
  auto outcome = scratch.run(oneStageLeftOut);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("FAILED: the stage \"the Wine suite\" cannot run: it needs wine64"),
            std::string::npos)
      << outcome.err;
  // It stops there: no later stage, no summary.
  EXPECT_EQ(outcome.out.find("passed"), std::string::npos) << outcome.out;
}

TEST(Stages, WithoutRootTheLastLineCountsTheStagesAndNamesTheOneLeftOut) {
  Scratch scratch("stages-user");
  auto outcome = scratch.run(oneStageLeftOut, {}, true);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("  not run: the Wine suite (it needs wine64)\n"), std::string::npos)
      << outcome.out;
  EXPECT_EQ(outcome.out.find("All tests passed"), std::string::npos) << outcome.out;
  const std::string last = "The tests of 2 of 3 stages passed; 1 did not run (above).\n";
  ASSERT_GE(outcome.out.size(), last.size());
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - last.size()), last) << outcome.out;
}

TEST(Stages, EveryStageRanSaysAllPassed) {
  Scratch scratch("stages-all");
  auto outcome = scratch.run("stage_ran one; stage_ran two; stages_summary", {}, true);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "All tests passed: all 2 stages ran.\n");
}

}  // namespace
