// tests/x86/gtest_results.py, the verdict of a run from GoogleTest's JSON
// output: on small written fixtures, and on what GoogleTest itself wrote for
// the cases of gtest_results_sample.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// The script's own path is handed to process::run as the program, with no interpreter named.
const std::string checker = std::string(SOURCE_DIR) + "/tests/x86/gtest_results.py";
// The one entry sits after a note and a blank line, so every fixture using this list also has the
// checker pass over both. An entry is the case's full name, then its reason, which comes back in
// parentheses when the skip is accepted. "Sample" has to match the suite name in outputJson and in
// the sample's filters.
const std::string listed = "# a note\n\nSample.SkipsAsListed  a difference we expect there\n";

// A folder of the case's own (the cases run in parallel).
fs::path scratch() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Suite and case name keep parallel cases apart, and the process id keeps apart two runs of the
  // same case. Names of parameterized tests hold slashes, which would act as path separators here,
  // so they go through testNameOf first.
  const fs::path folder = fs::path(::testing::TempDir()) /
                          ("gtest-results-test-" +
                           testNameOf(std::string(test->test_suite_name()) + "-" + test->name()) +
                           "-" + std::to_string(getpid()));
  // A fatal assertion can end a case before its own clean-up, and process ids are reused, so an
  // old folder may be here. Removing one that does not exist is no error.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

process::Outcome check(const fs::path& results, const fs::path& list) {
  process::Options options;
  // The value of --run is the label before the checker's messages: "suite" here is why the
  // expected lines begin with "suite: ".
  options.arguments = {"--expected-skips", list.string(), "--run", "suite", results.string()};
  return process::run(checker, options, 60);
}

// The checker's verdict on the results: its exit code, and lines it says.
void expectVerdict(const fs::path& results, const fs::path& list, int exitCode,
                   const std::vector<std::string>& says) {
  auto outcome = check(results, list);
  // A fatal failure returns from this helper only. The calling test goes on and still removes its
  // folder.
  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, exitCode) << outcome.out << outcome.err;
  // Each text may be on either stream and in any order. One that ends in a newline also fixes the
  // line's end: "suite: 1 passed\n" does not match "suite: 1 passed, 1 skipped as expected".
  for (const std::string& line : says)
    EXPECT_NE((outcome.out + outcome.err).find(line), std::string::npos)
        << "no \"" << line << "\" in:\n"
        << outcome.out << outcome.err;
}

// One case as GoogleTest writes it; `failure` gives it a failure message.
std::string caseJson(const std::string& name, const std::string& status, const std::string& result,
                     const std::string& failure = "") {
  // The arguments go in as they are, without escaping, so callers must pass text already escaped
  // for JSON.
  std::string json = "        {\n          \"name\": \"" + name +
                     "\",\n          \"file\": \"x.cpp\",\n"
                     "          \"line\": 7,\n          \"status\": \"" +
                     status + "\",\n          \"result\": \"" + result +
                     "\",\n          \"timestamp\": \"2024-05-01T10:00:00Z\",\n"
                     "          \"time\": \"0s\",\n          \"classname\": \"Sample\"";
  // A failed case keeps the result COMPLETED, so this array is all that tells it from a passed
  // one. It is left out altogether when there is no message.
  if (!failure.empty())
    json += ",\n          \"failures\": [\n            {\n              \"failure\": \"" + failure +
            "\",\n              \"type\": \"\"\n            }\n          ]";
  return json + "\n        }";
}

// The whole output with one suite of these cases (none: no suite at all).
std::string outputJson(const std::vector<std::string>& cases, const std::string& suite = "Sample") {
  // The failure count stays 0 even when a case carries a failure, so a_failure gets its exit code
  // 1 only if the checker looks at the cases themselves.
  std::string json = "{\n  \"tests\": " + std::to_string(cases.size()) +
                     ",\n  \"failures\": 0,\n  \"disabled\": 0,\n  \"errors\": 0,\n"
                     "  \"timestamp\": \"2024-05-01T10:00:00Z\",\n  \"time\": \"0.1s\",\n"
                     "  \"name\": \"AllTests\",\n  \"testsuites\": [";
  // Without cases the testsuites array is still there, but empty: a valid output in which nothing
  // ran, unlike the fixture that lacks the key.
  if (!cases.empty()) {
    json += "\n    {\n      \"name\": \"" + suite +
            "\",\n      \"tests\": " + std::to_string(cases.size()) + ",\n      \"testsuite\": [\n";
    for (std::size_t i = 0; i < cases.size(); ++i) json += (i ? ",\n" : "") + cases[i];
    json += "\n      ]\n    }";
  }
  // a_failure_outside_any_case looks for the last "\n  ]" of this ending and cuts there to add a
  // second suite, so a change of indentation here must be made there too.
  return json + "\n  ]\n}\n";
}

// These constants are initialized in the order they are written, and the fixtures table copies
// their text, so they must stay above it.
const std::string passes = caseJson("Passes", "RUN", "COMPLETED");
const std::string alsoPasses = caseJson("AlsoPasses", "RUN", "COMPLETED");
const std::string skipsAsListed = caseJson("SkipsAsListed", "RUN", "SKIPPED");
// The same name as the listed skip, but completed: the list's entry is then out of date, which the
// checker reports as a problem.
const std::string listedPasses = caseJson("SkipsAsListed", "RUN", "COMPLETED");
const std::string skipsUnlisted = caseJson("SkipsUnlisted", "RUN", "SKIPPED");
// The doubled backslash puts a JSON newline escape in the file, so the message decodes to two
// lines, and the second is expected after the "suite:" label.
const std::string fails =
    caseJson("Fails", "RUN", "COMPLETED", "x.cpp:21\\nExpected equality of these values");
// The byte F3 followed by "n" is not valid UTF-8. The expected text stops at "Mi funci", which
// leaves open how the checker shows that byte, but it must still report the failure.
const std::string failsWith1252 = caseJson("Fails", "RUN", "COMPLETED", "x.cpp:21\\nMi funci\xF3n");
const std::string disabled = caseJson("DISABLED_Later", "NOTRUN", "SUPPRESSED");

struct Fixture {
  const char* name;
  std::string results;  // the JSON file's bytes; empty: no file at all
  std::string list;
  // In the table, 0 is an accepted run, 1 a run with a problem or with results missing or
  // unreadable, and 2 a faulty list of expected skips.
  int exitCode;
  std::vector<std::string> says;  // lines of the output, each in part
};

// GoogleTest finds this by the argument's namespace and prints the name in its messages. Without
// it, it would dump the fixture's bytes.
void PrintTo(const Fixture& c, std::ostream* os) {
  *os << c.name;
}

class GtestResults : public ::testing::TestWithParam<Fixture> {};

TEST_P(GtestResults, JudgesTheRun) {
  const Fixture& c = GetParam();
  const fs::path folder = scratch();
  const fs::path results = folder / "suite.json";
  // Empty results write no file, which is how the "missing" fixture gets its case. The list is
  // written for every fixture.
  if (!c.results.empty()) files::write(results, c.results);
  files::write(folder / "expected-skips.txt", c.list);

  expectVerdict(results, folder / "expected-skips.txt", c.exitCode, c.says);
  fs::remove_all(folder);
}

// A listed case absent from the results is no problem: all_passed expects 0 without SkipsAsListed.
// A run with no pass fails even if its skips are listed. In malformed_cut_short, the first 200
// characters end just after the suite's name, before any case, with its objects and arrays still
// open.
const Fixture fixtures[] = {
    {"all_passed", outputJson({passes, alsoPasses}), listed, 0, {"suite: 2 passed\n"}},
    {"none_ran",
     outputJson({}),
     listed,
     1,
     {"suite: no case passed", "suite: 0 passed; 1 problem"}},
    {"all_skipped",
     outputJson({skipsUnlisted, skipsAsListed}),
     listed,
     1,
     {"Sample.SkipsUnlisted skipped, and not on the list", "no case passed"}},
    {"an_unexpected_skip",
     outputJson({passes, skipsUnlisted}),
     listed,
     1,
     {"suite: Sample.SkipsUnlisted skipped, and not on the list of cases expected to skip"}},
    {"an_expected_skip",
     outputJson({passes, skipsAsListed}),
     listed,
     0,
     {"suite: skipped as expected: Sample.SkipsAsListed (a difference we expect there)",
      "suite: 1 passed, 1 skipped as expected\n"}},
    {"an_expected_skip_now_passing",
     outputJson({passes, listedPasses}),
     listed,
     1,
     {"suite: Sample.SkipsAsListed passes now, but is on the list of cases expected to skip",
      "take it off the list"}},
    {"a_failure",
     outputJson({passes, fails}),
     listed,
     1,
     {"suite: Sample.Fails FAILED", "suite:     Expected equality of these values"}},
    {"a_failure_with_a_windows_1252_text",
     outputJson({passes, failsWith1252}),
     listed,
     1,
     {"suite: Sample.Fails FAILED", "Mi funci"}},
    {"a_disabled_case",
     outputJson({passes, disabled}),
     listed,
     1,
     {"Sample.DISABLED_Later not run (disabled), and not on the list"}},
    {"a_failure_outside_any_case",
     outputJson({passes}).substr(0, outputJson({passes}).rfind("\n  ]")) + ",\n    {\n" +
         "      \"name\": \"NonTestSuiteFailure\",\n      \"tests\": 1,\n      \"testsuite\": [\n" +
         caseJson("", "RUN", "COMPLETED", "an environment's SetUp failed") +
         "\n      ]\n    }\n  ]\n}\n",
     listed,
     1,
     {"NonTestSuiteFailure. FAILED", "an environment's SetUp failed"}},
    {"malformed_cut_short",
     outputJson({passes, alsoPasses}).substr(0, 200),
     listed,
     1,
     {"suite: its results cannot be read:", "is not JSON"}},
    {"not_googletests_output",
     "{\"tests\": 2, \"passed\": 2}\n",
     listed,
     1,
     {"suite: its results cannot be read:", "has no testsuites"}},
    {"a_case_without_a_result",
     outputJson({"        {\"name\": \"Passes\", \"status\": \"RUN\"}"}),
     listed,
     1,
     {"its results cannot be read: Sample.Passes has no result"}},
    {"missing", "", listed, 1, {"suite: no results:", "suite.json is missing"}},
    {"a_listed_case_without_a_reason",
     outputJson({passes}),
     "Sample.SkipsAsListed\n",
     2,
     {"Sample.SkipsAsListed has no reason given"}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, GtestResults, ::testing::ValuesIn(fixtures), caseName);

// What GoogleTest itself writes: the sample's cases, chosen by a filter.
struct SampleRun {
  const char* name;
  // GoogleTest's filter syntax: a colon separates alternatives and * matches any text.
  const char* filter;
  // The checker's exit code, not the sample's.
  int exitCode;
  std::vector<std::string> says;
};

void PrintTo(const SampleRun& c, std::ostream* os) {
  *os << c.name;
}

class GtestResultsOfGoogleTest : public ::testing::TestWithParam<SampleRun> {};

TEST_P(GtestResultsOfGoogleTest, JudgesTheRun) {
  const SampleRun& c = GetParam();
  const fs::path folder = scratch();
  const fs::path results = folder / "suite.json";
  files::write(folder / "expected-skips.txt", listed);
  process::Options options;
  options.arguments = {std::string("--gtest_filter=") + c.filter,
                       "--gtest_output=json:" + results.string()};
  auto sample = process::run(SAMPLE, options, 60);
  // Only a normal exit is required, whatever its code, because the sample itself exits with
  // non-zero when the filter picks a failing case.
  ASSERT_TRUE(sample.exited) << sample.out << sample.err;
  // Without this, a report that was never written would reach the checker as missing results,
  // whose exit code 1 is also what several of these runs expect.
  ASSERT_TRUE(fs::exists(results)) << sample.out << sample.err;

  expectVerdict(results, folder / "expected-skips.txt", c.exitCode, c.says);
  fs::remove_all(folder);
}

// Sample.Passes is in the skip runs because a run without a pass is a problem of its own, which
// would hide how the skip was judged. all_skipped leaves it out to get just that verdict.
const SampleRun sampleRuns[] = {
    {"passed", "Sample.Passes", 0, {"suite: 1 passed\n"}},
    {"an_expected_skip",
     "Sample.Passes:Sample.SkipsAsListed",
     0,
     {"skipped as expected: Sample.SkipsAsListed", "1 passed, 1 skipped as expected"}},
    {"an_unexpected_skip",
     "Sample.Passes:Sample.SkipsUnlisted",
     1,
     {"Sample.SkipsUnlisted skipped, and not on the list"}},
    {"all_skipped", "Sample.Skips*", 1, {"no case passed"}},
    {"a_failure", "Sample.Passes:Sample.Fails", 1, {"Sample.Fails FAILED", "Mi funci"}},
    {"none_ran", "NoSuchSuite.*", 1, {"no case passed"}},
};

INSTANTIATE_TEST_SUITE_P(Samples, GtestResultsOfGoogleTest, ::testing::ValuesIn(sampleRuns),
                         caseName);

}  // namespace
