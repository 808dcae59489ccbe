// The Linux programs run as processes, the way a user runs them: each box is
// drawn on standard output and waits to be dismissed; with standard input
// closed every program runs unattended to its end and exits with 0.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/case_names.h"
#include "tests/support/process.h"

namespace {

// PROGRAM_DIR is joined to the name at run time; the std::string around it makes + a string
// concatenation rather than pointer arithmetic on two literals.
std::string program(const std::string& name) {
  return std::string(PROGRAM_DIR) + "/" + name;
}
// Programs that exist only for the tests are looked up under their own directory macro, apart from
// the ones a user runs.
std::string testProgram(const std::string& name) {
  return std::string(TEST_PROGRAM_DIR) + "/" + name;
}

// The raw string opens right at the first frame character and ends after a newline, because the
// tests compare the whole of standard output with it byte for byte, padding included.
const char* const probeBox =
    R"(┌─ Resultado CPUID ────────────────────┐
│                                      │
│  (i)  Instrucciones MMX soportadas.  │
│                                      │
│                [ OK ]                │
└──────────────────────────────────────┘
)";

const char* const msgProcBox =
    R"(┌─ Mi función estatica ────┐
│                          │
│  Hola programadores TOV  │
│                          │
│          [ OK ]          │
└──────────────────────────┘
)";

// Both boxes in one string, in drawing order with nothing between them, since this is what a
// complete run leaves on standard output.
const char* const blockCopyBoxes =
    R"(┌─ ANTES de copiar... ───────────────────────────────────────┐
│                                                            │
│  (i)  Origen :  ''Esta frase tiene 38 bytes de longitud''  │
│       Destino:  ''''                                       │
│                                                            │
│                           [ OK ]                           │
└────────────────────────────────────────────────────────────┘
┌─ DESPUËS de copiar... ─────────────────────────────────────┐
│                                                            │
│  (i)  Origen :  ''Esta frase tiene 38 bytes de longitud''  │
│       Destino:  ''Esta frase tiene 38 bytes de longitud''  │
│                                                            │
│                           [ OK ]                           │
└────────────────────────────────────────────────────────────┘
)";

// Expected from two programs: frame_demo and raise_program must end in the same box.
const char* const unhandledBox =
    R"(┌─ TOV Exception Handler ───────────┐
│                                   │
│  /!\  Unhandled exception error.  │
│                                   │
│              [ OK ]               │
└───────────────────────────────────┘
)";

struct ProgramCase {
  const char* name;
  std::string path;
  const char* boxes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProgramCase; without it a failing case would be listed as raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

class Unattended : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Unattended, DrawsItsBoxesAndExitsWithZero) {
  const ProgramCase& c = GetParam();
  auto outcome = process::run(c.path);
  // A process ended by a signal has no exit code of its own, so the test stops here and reports
  // the signal instead of comparing the rest.
  ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, c.boxes);
  // No trace was asked for, so a single byte on standard error is a failure.
  EXPECT_EQ(outcome.err, "");
}

// For raise_program the expected output also proves that control does not come back after the
// failure: going on would draw a further box and reach ExitProcess(3).
INSTANTIATE_TEST_SUITE_P(
    Programs, Unattended,
    ::testing::Values(ProgramCase{"mmx_probe", program("mmx_probe"), probeBox},
                      ProgramCase{"msg_proc", program("msg_proc"), msgProcBox},
                      ProgramCase{"block_copy", program("block_copy"), blockCopyBoxes},
                      ProgramCase{"frame_demo", program("frame_demo"), unhandledBox},
                      ProgramCase{"raise_program", testProgram("raise_program"), unhandledBox}),
    caseName);

// Output to a pipe whose reader is gone is dropped: the program runs to its
// end and exits with 0, whatever it still had to draw or trace.
struct ReaderGoneCase {
  const char* label;
  std::string path;
  // Descriptor numbers whose pipe loses its reader before the program writes; a case can name
  // both.
  std::vector<int> gone;        // 1: standard output, 2: standard error (the trace)
  const char* boxesStillDrawn;  // on standard output when it still has a reader
};

void PrintTo(const ReaderGoneCase& c, std::ostream* os) {
  *os << c.label;
}

class ReaderGone : public ::testing::TestWithParam<ReaderGoneCase> {};

TEST_P(ReaderGone, TheProgramRunsToItsEndAndExitsWithZero) {
  const ReaderGoneCase& c = GetParam();
  // The trace is switched on in every case, so that standard error is written to as well and a
  // missing reader there is really met.
  auto outcome =
      process::run(c.path, {.environment = {{"STANDIN_TRACE", "1"}}, .readerGone = c.gone});
  ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.exitCode, 0);
  // With descriptor 1 in the list nothing can be collected and the expected text is empty; with
  // only 2 in it the box must still arrive whole.
  EXPECT_EQ(outcome.out, c.boxesStillDrawn);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ReaderGone,
    ::testing::Values(
        ReaderGoneCase{"msg_proc_output", program("msg_proc"), {1}, ""},
        ReaderGoneCase{"block_copy_output", program("block_copy"), {1}, ""},
        ReaderGoneCase{"mmx_probe_output_and_trace", program("mmx_probe"), {1, 2}, ""},
        ReaderGoneCase{"msg_proc_trace", program("msg_proc"), {2}, msgProcBox},
        ReaderGoneCase{"raise_program_output", testProgram("raise_program"), {1}, ""}),
    caseName);

TEST(Dismissal, EnterClosesABoxAndTheEndOfInputTheNext) {
  // One line for the first box; the second meets the end of standard input.
  auto outcome = process::run(program("block_copy"), {.input = "\n"});
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, blockCopyBoxes);
}

TEST(Dismissal, ABoxHoldsTheProgramUntilALineArrives) {
  // Unlike the runs above, this child keeps an open standard input, so its first box has to wait.
  auto child = process::start(program("block_copy"));
  // The bottom right corner followed by a newline is the last thing a box draws, so reading up to
  // it takes in exactly one box.
  std::string seen = process::readUntil(child, "┘\n", 10000);
  ASSERT_NE(seen.find("ANTES de copiar..."), std::string::npos);
  // Silence can only be watched for a limited time: a second box that came later than that would
  // go unnoticed, but a slow machine cannot make this check fail.
  EXPECT_TRUE(process::staysQuiet(child, 300)) << "the second box came before the first was closed";

  process::writeInput(child, "\n");
  // The text is added to what was read before, because the final comparison needs both boxes. The
  // rest of the second box is left for finish to collect, and no second line is sent: the end of
  // input closes that box.
  seen += process::readUntil(child, "DESPUËS de copiar...", 10000);
  auto outcome = process::finish(child, seen);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, blockCopyBoxes);
}

TEST(Trace, ShowsEveryServiceCallWithItsArgumentsOnStandardError) {
  auto outcome = process::run(program("msg_proc"), {.environment = {{"STANDIN_TRACE", "1"}}});
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, msgProcBox);
  // The caption byte 0xF3 appears in the trace as the four characters \xF3, while the box shows it
  // as a UTF-8 letter. MessageBoxA has a result line; ExitProcess has none, as it does not return.
  EXPECT_EQ(outcome.err,
            "MessageBoxA(hWnd=NULL, lpText=\"Hola programadores TOV\", "
            "lpCaption=\"Mi funci\\xF3n estatica\", uType=MB_OK (0x0))\n"
            "  -> IDOK (1)\n"
            "ExitProcess(uExitCode=0)\n");
}

TEST(Trace, IsOffWhenTheSettingIsZero) {
  // The variable is present but 0, so a program that looked only at whether it is set would trace
  // here and fail.
  auto outcome = process::run(program("mmx_probe"), {.environment = {{"STANDIN_TRACE", "0"}}});
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, probeBox);
}

TEST(ProcessorFault, EndsTheProcessByItsSignalWithoutABox) {
  // Under AddressSanitizer its own fault report would take the signal's place.
  auto outcome = process::run(testProgram("fault_program"),
                              {.environment = {{"ASAN_OPTIONS", "handle_segv=0"}}});
  // The opposite of a raised failure: a real fault must not be turned into the unhandled-failure
  // box and exit code 0, so the process has to end by the signal itself.
  ASSERT_FALSE(outcome.exited);
  EXPECT_EQ(outcome.signal, SIGSEGV);
  EXPECT_EQ(outcome.out, "");
}

}  // namespace
