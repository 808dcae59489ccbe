// The viewer under hostile and unlucky use: insertions before the text, a
// flood of requests, clients that trickle, a lock file removed under it, a
// socket replaced under it, a wait that fails. Each case shows the viewer
// still serving and its text exact, with what it shows bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/quillpad_link.h"
#include "tests/e2e/viewer_support.h"
#include "tests/support/transcripts.h"

namespace {

using viewer::SocketDirectory;

constexpr std::uint32_t wmSetText = 0x000C;
constexpr std::uint32_t emReplaceSel = 0x00C2;
const std::string marker = "----- Quillpad: text replaced -----\n";

std::string message(std::uint32_t msg, const std::string& text) {
  quillpad::Request r;
  EXPECT_TRUE(quillpad::textMessage(r, quillpad::editWindowHandle, msg, 0, text.c_str()));
  return std::string(reinterpret_cast<const char*>(&r), sizeof r) + text;
}

// Sends the bytes of requests, then reads one answer per request.
bool sendAll(int fd, const std::string& bytes, int requests) {
  if (!quillpad::writeFully(fd, bytes.data(), bytes.size())) return false;
  for (int i = 0; i < requests; ++i) {
    pollfd answer{fd, POLLIN, 0};
    std::int64_t result;
    if (poll(&answer, 1, 10000) != 1 || !quillpad::readFully(fd, &result, sizeof result))
      return false;
  }
  return true;
}

std::string withNewlines(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

class ViewerUnderLoad : public ::testing::Test {
 protected:
  SocketDirectory dir;
};

// After a text is set, the caret is at its start: every insertion goes before
// that text. Each is shown as it comes, and the text after the caret once,
// not the whole text again for each request.
TEST_F(ViewerUnderLoad, InsertionsBeforeTheTextAreShownOnceEach) {
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  int client = viewer::connectTo(dir);
  ASSERT_GE(client, 0);
  const long long start = process::nowMilliseconds();
  ASSERT_TRUE(sendAll(client, message(wmSetText, "TAIL\r\n"), 1));
  std::string lines;
  for (int i = 0; i < 1000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\r\n";
    lines += line;
    ASSERT_TRUE(sendAll(client, message(emReplaceSel, line), 1)) << i;
  }
  close(client);
  auto ending = viewer::stop(window);
  const long long took = process::nowMilliseconds() - start;
  const std::string text = lines + "TAIL\r\n";
  EXPECT_TRUE(viewer::readFile(dir.file("saved")) == text) << "the text is not as sent";
  // What follows the last marker is what the window holds.
  const std::size_t last = ending.out.rfind(marker);
  ASSERT_NE(last, std::string::npos);
  EXPECT_TRUE(ending.out.substr(last + marker.size()) == withNewlines(text))
      << "what follows the last marker is not the text";
  // The text set, then a redraw at most every 200 ms (when the clients
  // pause), and the last at the end: not the whole text again per insertion.
  std::size_t markers = 0;
  for (std::size_t at = 0; (at = ending.out.find(marker, at)) != std::string::npos; ++at) ++markers;
  EXPECT_LE(markers, 2 + static_cast<std::size_t>(took / 200)) << "in " << took << " ms";
}

// Requests sent without waiting for their answers, each inserting before
// 1.5 MiB of text, with the viewer's address space limited: what it shows
// must not pile up while it serves them.
TEST_F(ViewerUnderLoad, RequestsSentBackToBackDoNotPileUpInItsMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit in a limited address space";
#endif
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  rlimit limit{768u << 20, 768u << 20};
  ASSERT_EQ(prlimit(window.pid, RLIMIT_AS, &limit, nullptr), 0);
  int client = viewer::connectTo(dir);
  ASSERT_GE(client, 0);
  const std::string block(60000, 'b');
  ASSERT_TRUE(sendAll(client, message(wmSetText, "TAIL"), 1));
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(sendAll(client, message(emReplaceSel, block), 1)) << i;
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst += message(emReplaceSel, "x");
  EXPECT_TRUE(sendAll(client, burst, 3000)) << "the viewer stopped answering";
  close(client);
  auto ending = viewer::stop(window);
  EXPECT_TRUE(ending.exited) << "signal " << ending.signal << "\n" << ending.err;
  std::string text;
  for (int i = 0; i < 25; ++i) text += block;
  text += std::string(3000, 'x') + "TAIL";
  EXPECT_TRUE(viewer::readFile(dir.file("saved")) == text) << "the text is not as sent";
}

// A second viewer is refused while the first runs, whether or not the lock
// file is still there.
TEST_F(ViewerUnderLoad, ASecondViewerIsRefusedEvenWithTheLockFileRemoved) {
  auto first = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  ASSERT_EQ(unlink(dir.file("quillpad.lock").c_str()), 0);

  auto second = viewer::start(dir, {}, "second");
  auto refused = viewer::waitForEnd(second);
  EXPECT_TRUE(refused.exited);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("another viewer is already running"), std::string::npos)
      << refused.err;

  EXPECT_EQ(viewer::runProgram("mmx_arith").out, "") << "the first viewer lost its socket";
  auto ending = viewer::stop(first);
  EXPECT_EQ(ending.exitCode, 0);
}

// A viewer that ends removes its own socket only: one put in its place
// since (by hand, or by a viewer started with the lock file removed) stays.
TEST_F(ViewerUnderLoad, AnEndingViewerLeavesASocketThatIsNotItsOwn) {
  auto window = viewer::start(dir, {});
  ASSERT_TRUE(viewer::listening(dir));
  ASSERT_EQ(unlink(dir.socket().c_str()), 0);
  int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  dir.socket().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(other, 4), 0);
  struct stat before;
  ASSERT_EQ(stat(dir.socket().c_str(), &before), 0);

  auto ending = viewer::stop(window);
  EXPECT_EQ(ending.exitCode, 0);
  struct stat after;
  EXPECT_EQ(stat(dir.socket().c_str(), &after), 0) << "the other socket was removed";
  EXPECT_EQ(after.st_ino, before.st_ino);
  close(other);
}

// A wait that fails for a reason other than a signal ends the viewer with
// the reason, instead of being retried for ever: here more clients than the
// descriptor limit, lowered under it, allows in one wait.
TEST_F(ViewerUnderLoad, AWaitThatFailsEndsTheViewerWithTheReason) {
  auto window = viewer::start(dir, {"--save", dir.file("saved")});
  ASSERT_TRUE(viewer::listening(dir));
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(viewer::connectTo(dir));
    ASSERT_GE(clients.back(), 0);
    ASSERT_TRUE(sendAll(clients.back(), message(emReplaceSel, "x"), 1)) << i;
  }
  rlimit few{12, 12};
  ASSERT_EQ(prlimit(window.pid, RLIMIT_NOFILE, &few, nullptr), 0);
  // Wakes the viewer, whose next wait has too many descriptors.
  sendAll(clients[0], message(emReplaceSel, "y"), 1);
  auto ending = viewer::waitForEnd(window, 30000);
  for (int fd : clients) close(fd);
  EXPECT_TRUE(ending.exited) << "still retrying the wait";
  EXPECT_EQ(ending.exitCode, 1);
  EXPECT_NE(ending.err.find("quillpad: cannot wait for clients: "), std::string::npos)
      << ending.err;
  // It keeps what it holds, as at any other end.
  EXPECT_EQ(viewer::readFile(dir.file("saved")).substr(0, 20), std::string(20, 'x'));
}

}  // namespace

namespace {

// Reads what is in a pipe now, without waiting for more.
std::string readNow(int fd) {
  std::string shown;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    shown.append(buffer, static_cast<std::size_t>(n));
  return shown;
}

// A script that prints beside the viewer (scripts/demo.sh) waits with
// --wait-shown until the viewer's terminal has a program's lines: once it
// returns, they are there, before anything the script prints next.
TEST_F(ViewerUnderLoad, WaitShownReturnsOnceTheTerminalHasTheLines) {
  int display[2];
  ASSERT_EQ(pipe2(display, O_CLOEXEC), 0);
  auto window = viewer::start(dir, {}, "viewer", {}, display[1]);
  close(display[1]);
  ASSERT_TRUE(viewer::listening(dir));
  fcntl(display[0], F_SETFL, O_NONBLOCK);
  for (const char* demo : {"mmx_arith", "mmx_logic"}) {
    EXPECT_EQ(viewer::runProgram(demo).out, "");
    auto waited = process::run(viewer::programPath("quillpad"), {.arguments = {"--wait-shown"}});
    EXPECT_TRUE(waited.exited);
    EXPECT_EQ(waited.exitCode, 0) << demo << ": " << waited.err;
    const std::string& transcript = std::string(demo) == "mmx_arith" ? transcripts::arithWindowText
                                                                     : transcripts::logicWindowText;
    EXPECT_EQ(readNow(display[0]), marker + withNewlines(transcript)) << demo;
  }
  viewer::stop(window);
  close(display[0]);

  // With no viewer, it says so by its exit code at once.
  auto none = process::run(viewer::programPath("quillpad"), {.arguments = {"--wait-shown"}});
  EXPECT_EQ(none.exitCode, 1);
}

}  // namespace
