// mmx_logic and mmx_arith as a user runs them on Linux, with our debug-window
// viewer (quillpad) in the part of the external debug window: what the
// viewer holds at the end must be the transcript byte for byte. And the
// viewer's own safety: the socket directory, other users, stale sockets, a
// second viewer, malformed clients.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/quillpad_link.h"
#include "tests/e2e/viewer_support.h"
#include "tests/support/case_names.h"
#include "tests/support/transcripts.h"

namespace {

using viewer::SocketDirectory;

const std::string& logicTranscript = transcripts::logicWindowText;
const std::string& arithTranscript = transcripts::arithWindowText;

const char* const inactiveBox =
    R"(┌─ Warning ──────────────────┐
│                            │
│  Debug Window is Inactive  │
│                            │
│           [ OK ]           │
└────────────────────────────┘
)";

std::string withNewlines(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// What a program writes to standard error when that is a terminal, as a
// person running it sees it; standard input and output are /dev/null, so
// every box closes at once.
std::string standardErrorOnATerminal(const std::string& path) {
  termios raw{};
  cfmakeraw(&raw);  // the bytes as written, no CR added to line ends
  int terminal = -1, side = -1;
  if (openpty(&terminal, &side, nullptr, &raw, nullptr) != 0) return "(no terminal)";
  const pid_t child = fork();
  if (child == 0) {
    const int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(nothing, 1);
    dup2(side, 2);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(side);
  std::string text;
  char buffer[4096];
  pollfd ready{terminal, POLLIN, 0};
  // The read fails (EIO) once the program has ended and closed the terminal.
  while (poll(&ready, 1, 10000) == 1) {
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "(ended abnormally)";
  return text;
}

struct DemoCase {
  const char* name;
  const std::string* transcript;
  const char* firstFiveInsertions;
};

void PrintTo(const DemoCase& c, std::ostream* os) {
  *os << c.name;
}

const DemoCase demos[] = {
    {"mmx_logic", &logicTranscript,
     "ANTES:\r\nnum1   = 1011_0101_1100_1011\r\nnum2   = 0000_0000_0000_0000"},
    {"mmx_arith", &arithTranscript,
     "ANTES:\r\nnum1 = 1122_3344_5566_7788\r\nnum2 = 0000_0000_0000_0000"},
};

class Demo : public ::testing::TestWithParam<DemoCase> {
 protected:
  SocketDirectory dir;
};

TEST_P(Demo, TheViewerEndsHoldingTheTranscriptByteForByte) {
  const DemoCase& c = GetParam();
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));

  auto run = viewer::runProgram(c.name);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "") << "no box: the window was there";

  auto ending = viewer::stop(window);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.exitCode, 0);
  EXPECT_EQ(viewer::readFile(dir.file("saved")), *c.transcript);
  // Shown as it arrived: emptied, then line by line.
  EXPECT_EQ(ending.out, "----- Quillpad: text replaced -----\n" + withNewlines(*c.transcript));
}

TEST_P(Demo, WithoutTheViewerOneBoxAndARunToTheEnd) {
  auto run = viewer::runProgram(GetParam().name);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, inactiveBox);
  EXPECT_EQ(run.err, "");
}

TEST_P(Demo, WithoutTheViewerATerminalIsToldOnceHowToStartIt) {
  // The viewer beside the program, by the path the program runs from.
  const std::string viewerPath =
      std::filesystem::canonical(viewer::programPath("quillpad")).string();
  EXPECT_EQ(standardErrorOnATerminal(viewer::programPath(GetParam().name)),
            "No debug window is open. To see this program's lines, start the viewer in another "
            "terminal:\n    " +
                viewerPath + "\n");
}

// Where the packages put it: the program in lib/lowlevel-demos/, started by
// the one command in bin/, which starts the viewer too.
TEST_P(Demo, WithoutTheViewerAPackagedProgramNamesThePackagesCommand) {
  const std::filesystem::path top =
      std::filesystem::path(::testing::TempDir()) /
      ("packaged-" + std::string(GetParam().name) + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(top);
  std::filesystem::create_directories(top / "lib" / "lowlevel-demos");
  std::filesystem::create_directories(top / "bin");
  const std::filesystem::path program = top / "lib" / "lowlevel-demos" / GetParam().name;
  std::filesystem::copy_file(viewer::programPath(GetParam().name), program);
  const std::string withoutCommand = standardErrorOnATerminal(program.string());
  std::ofstream(top / "bin" / "lowlevel-demos") << "#!/bin/sh\n";
  std::filesystem::permissions(top / "bin" / "lowlevel-demos", std::filesystem::perms::owner_all);
  const std::string withCommand = standardErrorOnATerminal(program.string());
  const std::string topPath = std::filesystem::canonical(top).string();
  std::filesystem::remove_all(top);

  const std::string told =
      "No debug window is open. To see this program's lines, start the viewer in another "
      "terminal:\n    ";
  EXPECT_EQ(withCommand, told + topPath + "/bin/lowlevel-demos quillpad\n");
  // Without the command beside it, the viewer beside the program, as in a build.
  EXPECT_EQ(withoutCommand, told + topPath + "/lib/lowlevel-demos/quillpad\n");
}

TEST_P(Demo, AViewerEndingMidRunLosesTheLaterLinesAndTheDemoGoesOn) {
  const DemoCase& c = GetParam();
  auto window = viewer::start(dir, {"--save", dir.file("saved"), "--exit-after", "5"});
  ASSERT_TRUE(viewer::listening(dir));

  auto run = viewer::runProgram(c.name);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "") << "the window was there at the first lookup: no warning, ever";

  auto ending = viewer::waitForEnd(window);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.exitCode, 0);
  EXPECT_EQ(viewer::readFile(dir.file("saved")), c.firstFiveInsertions);
}

TEST_P(Demo, AViewerStartedMidRunReceivesTheLaterLines) {
  const DemoCase& c = GetParam();
  // Without a window the demo stops in the warning box at its clear; the
  // viewer starts while the box waits, and every line after it arrives.
  auto demo = process::start(viewer::programPath(c.name));
  std::string seen = process::readUntil(demo, "┘\n", 10000);
  ASSERT_EQ(seen, inactiveBox);

  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  process::writeInput(demo, "\n");
  auto run = process::finish(demo, seen);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, inactiveBox) << "one warning only";

  viewer::stop(window);
  EXPECT_EQ(viewer::readFile(dir.file("saved")), *c.transcript);
}

TEST_P(Demo, AWindowWithoutItsEditChildGetsNothingAndGivesNoWarning) {
  auto window = viewer::start(dir, {"--no-child", "--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  auto run = viewer::runProgram(GetParam().name);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  viewer::stop(window);
  EXPECT_EQ(viewer::readFile(dir.file("saved")), "");
}

INSTANTIATE_TEST_SUITE_P(MmxDemos, Demo, ::testing::ValuesIn(demos), caseName);

class Quillpad : public ::testing::Test {
 protected:
  SocketDirectory dir;
};

TEST_F(Quillpad, EndsOnInterruptKeepingWhatItHolds) {
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  viewer::runProgram("mmx_arith");
  auto ending = viewer::stop(window, SIGINT);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.exitCode, 0);
  EXPECT_EQ(viewer::readFile(dir.file("saved")), arithTranscript);
  // Its socket is gone with it: the next run warns.
  EXPECT_EQ(viewer::runProgram("mmx_arith").out, inactiveBox);
}

// A process started with a standard descriptor closed must not hand its
// number to a file or socket it opens: the viewer's display would go into its
// lock file, a program's trace into its connection to the viewer.
TEST_F(Quillpad, AViewerStartedWithoutStandardOutputKeepsItsLockFileEmpty) {
  auto window = viewer::start(dir, {"--save", dir.file("saved")}, "viewer", {1});
  ASSERT_TRUE(viewer::listening(dir));
  EXPECT_EQ(viewer::runProgram("mmx_arith").out, "");
  auto ending = viewer::stop(window);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.exitCode, 0);
  EXPECT_EQ(viewer::readFile(dir.file("saved")), arithTranscript);
  EXPECT_EQ(viewer::readFile(dir.file("quillpad.lock")), "");
}

TEST_F(Quillpad, AProgramStartedWithoutStandardErrorSendsNoTraceToTheViewer) {
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  auto run = process::run(viewer::programPath("mmx_arith"),
                          {.environment = {{"STANDIN_TRACE", "1"}}, .closed = {2}});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  auto ending = viewer::stop(window);
  EXPECT_EQ(ending.err.find("dropped a client"), std::string::npos) << ending.err;
  EXPECT_EQ(viewer::readFile(dir.file("saved")), arithTranscript);
}

TEST_F(Quillpad, AStaleSocketIsNoWindowAndANewViewerReplacesIt) {
  // A socket file whose viewer is gone: bound, never listened on, closed.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  dir.socket().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(s);

  auto run = viewer::runProgram("mmx_logic");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, inactiveBox);

  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  EXPECT_EQ(viewer::runProgram("mmx_logic").out, "");
  viewer::stop(window);
  EXPECT_EQ(viewer::readFile(dir.file("saved")), logicTranscript);
}

TEST_F(Quillpad, ASecondViewerRefusesAndTheFirstGoesOn) {
  auto first = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));

  auto second = viewer::start(dir, {}, "second");
  auto refused = viewer::waitForEnd(second);
  EXPECT_TRUE(refused.exited);
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("another viewer is already running"), std::string::npos)
      << refused.err;

  EXPECT_EQ(viewer::runProgram("mmx_arith").out, "");
  viewer::stop(first);
  EXPECT_EQ(viewer::readFile(dir.file("saved")), arithTranscript);
}

quillpad::Request header(std::uint32_t kind, std::uint32_t textLength) {
  quillpad::Request r{};
  r.magic = quillpad::requestMagic;
  r.kind = kind;
  r.handle = quillpad::editWindowHandle;
  r.message = 0xC2;  // EM_REPLACESEL
  r.flags = quillpad::hasText;
  r.textLength = textLength;
  return r;
}

std::string bytesOf(const quillpad::Request& r, const std::string& text = "") {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r) + text;
}

struct MalformedCase {
  const char* name;
  std::string bytes;
  const char* complaint;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<MalformedCase> malformedCases() {
  quillpad::Request badMagic = header(quillpad::sendMessage, 3);
  badMagic.magic = 0x50545448;  // "HTTP"
  quillpad::Request badKind = header(9, 3);
  quillpad::Request badFlags = header(quillpad::sendMessage, 3);
  badFlags.flags = 0x80;
  quillpad::Request absentText = header(quillpad::sendMessage, 3);
  absentText.flags = 0;
  return {
      {"bad_magic", bytesOf(badMagic, "abc"), "not a request"},
      {"unknown_kind", bytesOf(badKind, "abc"), "unknown request kind"},
      {"unknown_flags", bytesOf(badFlags, "abc"), "unknown request flags"},
      {"oversized", bytesOf(header(quillpad::sendMessage, 1u << 30)), "longer than"},
      {"length_of_absent_text", bytesOf(absentText, "abc"), "absent text"},
      {"nul_inside_text", bytesOf(header(quillpad::sendMessage, 3), std::string("a\0c", 3)), "NUL"},
      {"cut_short", bytesOf(header(quillpad::sendMessage, 10), "abc"), "middle of a request"},
      {"garbage", std::string(200, '\xFF'), "not a request"},
  };
}

class MalformedClient : public ::testing::TestWithParam<MalformedCase> {
 protected:
  SocketDirectory dir;
};

TEST_P(MalformedClient, IsDroppedWithAMessageAndTheTextStaysIntact) {
  const MalformedCase& c = GetParam();
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  viewer::runProgram("mmx_arith");

  auto exchange = viewer::exchange(dir, c.bytes);
  EXPECT_TRUE(exchange.connected);
  EXPECT_TRUE(exchange.closedByViewer);
  EXPECT_EQ(exchange.received, "") << "no answer to a malformed request";

  // Still serving, with its text as it was.
  auto again = viewer::runProgram("mmx_logic");
  EXPECT_EQ(again.out, "");
  auto ending = viewer::stop(window);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.exitCode, 0);
  EXPECT_NE(ending.err.find(std::string("dropped a client: ")), std::string::npos) << ending.err;
  EXPECT_NE(ending.err.find(c.complaint), std::string::npos) << ending.err;
  EXPECT_EQ(viewer::readFile(dir.file("saved")), logicTranscript);
}

INSTANTIATE_TEST_SUITE_P(Requests, MalformedClient, ::testing::ValuesIn(malformedCases()),
                         caseName);

TEST_F(Quillpad, ARawRequestIsAnsweredAndShownInUtf8) {
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  const std::string text = "N\xFAmero \xCB";
  auto exchange = viewer::exchange(dir, bytesOf(header(quillpad::sendMessage, 8), text));
  EXPECT_EQ(exchange.received, std::string(8, '\0'));  // EM_REPLACESEL answers 0
  auto ending = viewer::stop(window);
  EXPECT_EQ(ending.out, "Número Ë");
  EXPECT_EQ(ending.err.find("dropped"), std::string::npos) << ending.err;
  EXPECT_EQ(viewer::readFile(dir.file("saved")), text);
}

TEST_F(Quillpad, RefusesADirectoryOthersCanEnter) {
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  auto window = viewer::start(dir, {}, "../refused");  // its files beside the directory
  auto ending = viewer::waitForEnd(window);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.exitCode, 1);
  EXPECT_NE(ending.err.find("open to other users"), std::string::npos) << ending.err;
  unlink((dir.path + "/../refused.out").c_str());
  unlink((dir.path + "/../refused.err").c_str());

  // A socket in such a directory is not trusted by the programs either.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  dir.socket().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(s, 4), 0);
  auto run = viewer::runProgram("mmx_arith");
  close(s);
  EXPECT_EQ(run.out, inactiveBox);
}

TEST_F(Quillpad, RefusesADirectoryThatIsALink) {
  const std::string link = dir.path + "-link";
  ASSERT_EQ(symlink(dir.path.c_str(), link.c_str()), 0);
  setenv("QUILLPAD_DIR", link.c_str(), 1);
  auto window = viewer::start(dir, {});
  auto ending = viewer::waitForEnd(window);
  unlink(link.c_str());
  setenv("QUILLPAD_DIR", dir.path.c_str(), 1);
  EXPECT_EQ(ending.exitCode, 1);
  EXPECT_NE(ending.err.find("symbolic link"), std::string::npos) << ending.err;
}

// Another user: only root can act as one here. The process takes the other
// user's identity for its sockets (effective uid) while keeping root's file
// access (fsuid), so that it can reach the private directory at all, as a
// process of another user never could.
bool becomeAnotherUserKeepingFileAccess() {
  return setresuid(0, 65534, 0) == 0 && (setfsuid(0), setfsuid(0)) == 0;
}

TEST_F(Quillpad, RefusesAClientOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));

  const std::string request = bytesOf(header(quillpad::sendMessage, 5), "ajeno");
  pid_t other = fork();
  if (other == 0) {
    if (!becomeAnotherUserKeepingFileAccess()) _exit(2);
    auto exchange = viewer::exchange(dir, request);
    _exit(exchange.connected && exchange.closedByViewer && exchange.received.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  auto ending = viewer::stop(window);
  EXPECT_NE(ending.err.find("refused a client running as another user"), std::string::npos)
      << ending.err;
  EXPECT_EQ(viewer::readFile(dir.file("saved")), "");
}

TEST_F(Quillpad, ProgramsRefuseAViewerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A listener of another user that would answer every lookup with a window:
  // the programs must not talk to it, so they warn as for no window at all.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {
    if (!becomeAnotherUserKeepingFileAccess()) _exit(2);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    dir.socket().copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0)
      _exit(3);
    (void)!write(ready[1], "r", 1);
    for (;;) {
      int client = accept(s, nullptr, nullptr);
      quillpad::Request r;
      if (client >= 0 && quillpad::readFully(client, &r, sizeof r)) {
        std::int64_t found = r.kind == quillpad::findWindow        ? quillpad::mainWindowHandle
                             : r.kind == quillpad::findChildWindow ? quillpad::editWindowHandle
                                                                   : 0;
        std::string rest(r.textLength + r.nameLength, '\0');
        quillpad::readFully(client, rest.data(), rest.size());
        quillpad::writeFully(client, &found, sizeof found);
      }
      close(client);
    }
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto run = viewer::runProgram("mmx_arith");
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, inactiveBox);
}

// ---- a terminal that does not take the display, and clients that hold on ----

// Sends one insertion over fd and waits at most a few seconds for its answer.
bool insertAndWait(int fd, const std::string& text) {
  const std::string request =
      bytesOf(header(quillpad::sendMessage, static_cast<std::uint32_t>(text.size())), text);
  if (!quillpad::writeFully(fd, request.data(), request.size())) return false;
  pollfd answer{fd, POLLIN, 0};
  std::int64_t result = -1;
  return poll(&answer, 1, 5000) == 1 && quillpad::readFully(fd, &result, sizeof result) &&
         result == 0;
}

bool endsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Reads a non-blocking descriptor onto shown until shown ends with ending, for
// at most a minute: a bound on a busy machine, not a measure of speed.
std::string readUntilEnding(int fd, const std::string& ending, std::string shown) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!endsWith(shown, ending) && std::chrono::steady_clock::now() < deadline) {
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
      shown.append(buffer, static_cast<std::size_t>(n));
    else
      usleep(10000);
  }
  return shown;
}

// A terminal that does not take the display: blocking, the writes wait; non-blocking (another
// program on the terminal can leave it so), they fail with "try again" until it takes output again.
struct StalledTerminalCase {
  const char* name;
  bool nonBlocking;
};

void PrintTo(const StalledTerminalCase& c, std::ostream* os) {
  *os << c.name;
}

const StalledTerminalCase stalledTerminals[] = {{"blocking", false}, {"non_blocking", true}};

class StalledTerminal : public ::testing::TestWithParam<StalledTerminalCase> {
 protected:
  SocketDirectory dir;
};

TEST_P(StalledTerminal, HoldsNoClientAndIsToldWhatItMissed) {
  // The viewer's standard output: a pipe nobody reads until the end.
  int display[2];
  ASSERT_EQ(pipe2(display, O_CLOEXEC), 0);
  if (GetParam().nonBlocking) {
    ASSERT_EQ(fcntl(display[1], F_SETFL, O_NONBLOCK), 0);
  }
  auto window = viewer::start(dir, {"--save", dir.file("saved")}, "viewer", {}, display[1]);
  close(display[1]);
  ASSERT_TRUE(viewer::listening(dir));

  // Far more than the viewer can hold for its terminal, however late its
  // writer starts: what the pipe holds (64 KiB), the part the writer has
  // taken and waits to write (up to the backlog, 1 MiB) and the backlog
  // behind it (1 MiB). Every insertion is still answered.
  int client = viewer::connectTo(dir);
  ASSERT_GE(client, 0);
  const std::string line = std::string(60000, 'x') + "\r\n";
  const int insertions = 48;  // 2.9 MB
  int answered = 0;
  while (answered < insertions && insertAndWait(client, line)) ++answered;
  close(client);
  EXPECT_EQ(answered, insertions) << "the viewer stopped answering while its terminal was full";

  auto run = viewer::runProgram("mmx_logic", 10);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.out, "") << "the demo found no window";

  // Once the terminal takes its output again, the viewer says what it missed,
  // and goes on showing what comes.
  fcntl(display[0], F_SETFL, O_NONBLOCK);
  const std::string note = " bytes not shown: the terminal did not keep up -----\n";
  std::string shown = readUntilEnding(display[0], note, "");
  EXPECT_TRUE(endsWith(shown, note)) << "no note of what was skipped; the last of what was shown:\n"
                                     << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
  const std::string arithShown =
      "----- Quillpad: text replaced -----\n" + withNewlines(arithTranscript);
  EXPECT_EQ(viewer::runProgram("mmx_arith", 10).out, "");
  shown = readUntilEnding(display[0], arithShown, shown);
  EXPECT_TRUE(endsWith(shown, arithShown)) << "what came after the gap is not shown";
  auto ending = viewer::stop(window);
  close(display[0]);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.exitCode, 0);
  EXPECT_EQ(viewer::readFile(dir.file("saved")), arithTranscript);
}

INSTANTIATE_TEST_SUITE_P(Terminals, StalledTerminal, ::testing::ValuesIn(stalledTerminals),
                         caseName);

// 64 clients that take every place and never finish a request: silent, or
// sending one byte of a request every 0.3 s. Idle is judged by the last
// complete request, so either kind gives up its place after a second.
struct HoldingCase {
  const char* name;
  bool trickles;
};

void PrintTo(const HoldingCase& c, std::ostream* os) {
  *os << c.name;
}

const HoldingCase holdingClients[] = {{"silent", false}, {"trickling", true}};

class ClientsThatHoldOn : public ::testing::TestWithParam<HoldingCase> {
 protected:
  SocketDirectory dir;
};

TEST_P(ClientsThatHoldOn, DoNotLockTheDemosOut) {
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  std::vector<int> holding;
  for (int i = 0; i < 64; ++i) {
    holding.push_back(viewer::connectTo(dir));
    ASSERT_GE(holding.back(), 0);
  }
  // The bytes of a well-formed request, of which none ever sends the last.
  const std::string request = bytesOf(header(quillpad::sendMessage, 40), std::string(40, 't'));
  std::size_t sent = 0;
  for (int step = 0; step < 5; ++step) {  // 1.5 s: long enough to give up a place
    if (GetParam().trickles) {
      for (int fd : holding) ASSERT_EQ(send(fd, &request[sent], 1, MSG_NOSIGNAL), 1);
      ++sent;
    }
    usleep(300 * 1000);
  }
  auto run = viewer::runProgram("mmx_arith");
  for (int fd : holding) close(fd);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.out, "") << "the demo was locked out";
  auto ending = viewer::stop(window);
  EXPECT_NE(ending.err.find("closed to make room for a new one"), std::string::npos) << ending.err;
  EXPECT_EQ(viewer::readFile(dir.file("saved")), arithTranscript);
}

INSTANTIATE_TEST_SUITE_P(Holding, ClientsThatHoldOn, ::testing::ValuesIn(holdingClients), caseName);

TEST_F(Quillpad, ClosesAClientIdleForTheTimeGiven) {
  auto window = viewer::start(dir, {"--idle-close", "1"});
  ASSERT_TRUE(viewer::listening(dir));
  int client = viewer::connectTo(dir);
  ASSERT_GE(client, 0);
  pollfd closed{client, POLLIN, 0};
  ASSERT_EQ(poll(&closed, 1, 10000), 1) << "the idle client was never closed";
  char byte;
  EXPECT_EQ(read(client, &byte, 1), 0);
  close(client);
  // A program that keeps its connection finds the viewer again.
  EXPECT_EQ(viewer::runProgram("mmx_logic").out, "");
  auto ending = viewer::stop(window);
  EXPECT_NE(ending.err.find("dropped a client: idle for 1 s"), std::string::npos) << ending.err;
}

TEST_F(Quillpad, OutOfDescriptorsItBacksOffSaysSoAndServesOnceSomeAreFree) {
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  // Room for a few clients only: standard descriptors, lock and listener
  // take five of the twelve.
  rlimit few{12, 12};
  ASSERT_EQ(prlimit(window.pid, RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<int> waiting;
  for (int i = 0; i < 20; ++i) waiting.push_back(viewer::connectTo(dir));
  // Held until the viewer has run out (it takes the waiting clients as fast
  // as a busy machine lets it), then for more than one back-off.
  const std::string said =
      "quillpad: out of file descriptors (" + std::string(std::strerror(EMFILE));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (viewer::readFile(window.err).find(said) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    usleep(50 * 1000);
  usleep(600 * 1000);
  for (int fd : waiting) close(fd);
  auto run = viewer::runProgram("mmx_arith");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.out, "");
  auto ending = viewer::stop(window);
  EXPECT_NE(ending.err.find(said), std::string::npos) << ending.err;
  EXPECT_EQ(ending.err.find(said), ending.err.rfind(said)) << "said once: " << ending.err;
  EXPECT_EQ(viewer::readFile(dir.file("saved")), arithTranscript);
}

TEST(QuillpadOptions, HelpPrintsTheUsageAndEndsWithZero) {
  auto help = process::run(viewer::programPath("quillpad"), {.arguments = {"--help"}});
  ASSERT_TRUE(help.exited);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: quillpad ", 0), 0u) << help.out;
  for (const char* option :
       {"--no-child", "--save FILE", "--exit-after N", "--idle-close", "--help"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(help.err, "");

  auto wrong = process::run(viewer::programPath("quillpad"), {.arguments = {"--hlep"}});
  ASSERT_TRUE(wrong.exited);
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_NE(wrong.err.find("unknown option --hlep"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("usage: quillpad "), std::string::npos) << wrong.err;
}

TEST_F(Quillpad, TheTraceShowsTheWindowCalls) {
  auto window = viewer::start(dir, {});
  ASSERT_TRUE(viewer::listening(dir));
  auto run =
      process::run(viewer::programPath("mmx_arith"), {.environment = {{"STANDIN_TRACE", "1"}}});
  viewer::stop(window);
  EXPECT_EQ(run.exitCode, 0);
  // Handles in hexadecimal, as arguments and as answers; messages by name.
  const std::string firstCalls =
      "FindWindowA(lpClassName=\"Quillpad\", lpWindowName=NULL)\n"
      "  -> 0xA0010\n"
      "FindWindowExA(hWndParent=0xA0010, hWndChildAfter=NULL, lpszClass=\"RichEdit20A\", "
      "lpszWindow=NULL)\n"
      "  -> 0xA0020\n"
      "SendMessageA(hWnd=0xA0020, Msg=WM_SETTEXT (0xC), wParam=0x0, lParam=\"\")\n"
      "  -> 1\n";
  ASSERT_EQ(quillpad::mainWindowHandle, 0xA0010u);
  ASSERT_EQ(quillpad::editWindowHandle, 0xA0020u);
  EXPECT_EQ(run.err.substr(0, firstCalls.size()), firstCalls);
  EXPECT_NE(run.err.find("SendMessageA(hWnd=0xA0020, Msg=EM_REPLACESEL (0xC2), wParam=0x0, "
                         "lParam=\"konst3 = 0000_0000_0000_0002\\r\\n\")\n  -> 0\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
