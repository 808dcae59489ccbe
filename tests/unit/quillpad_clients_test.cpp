// The viewer's clients taken in turns: a client that sends request after
// request without waiting gets one read's worth per turn, so another client
// is answered in the same turn and the flood never holds it.
#include <gtest/gtest.h>

#include <windows.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/common/quillpad_link.h"
#include "tools/quillpad/clients.h"

namespace {

using namespace quillpad;

std::string insertion(const std::string& text) {
  Request r;
  EXPECT_TRUE(textMessage(r, editWindowHandle, EM_REPLACESEL, 0, text.c_str()));
  return std::string(reinterpret_cast<const char*>(&r), sizeof r) + text;
}

// Puts all of bytes into the socket before anyone reads them: its send
// buffer is made to hold them, whatever the kernel's default for a socket
// (net.core.wmem_default), and they go in as it takes them. False when it
// does not take them all: with nobody reading, it never will.
bool queueWhole(int fd, const std::string& bytes) {
  // Twice the bytes, for the kernel's own bookkeeping of what it holds (it
  // doubles the size asked for again, up to twice net.core.wmem_max).
  const int room = static_cast<int>(2 * bytes.size());
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Answers waiting on a client's socket, read without blocking.
std::size_t answersWaiting(int fd) {
  std::size_t answers = 0;
  std::int64_t result;
  while (recv(fd, &result, sizeof result, MSG_DONTWAIT) == sizeof result) ++answers;
  return answers;
}

class QuillpadClients : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quillpad-clients-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    directory = name;
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (directory + "/s").copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
  }
  void TearDown() override {
    clients.closeAll();
    close(listener);
    unlink((directory + "/s").c_str());
    rmdir(directory.c_str());
  }

  int connectClient() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (directory + "/s").copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // One turn of the viewer's loop: a wait, then the clients served; false
  // when nothing came within a second.
  bool turn() {
    std::vector<pollfd>& watched = clients.watched(listener, 0);
    if (poll(watched.data(), watched.size(), 1000) < 1) return false;
    clients.serve(listener, 0);
    return true;
  }

  std::string directory;
  int listener = -1;
  Viewer viewer;
  Clients clients{viewer, 60000, [](const std::string&) {}};
};

TEST_F(QuillpadClients, AFloodingClientGetsOneReadPerTurnAndTheOthersTheirs) {
  int flood = connectClient();
  int quiet = connectClient();
  for (int turns = 0; clients.size() < 2 && turns < 10; ++turns) turn();
  ASSERT_EQ(clients.size(), 2u);

  // Far more requests than one read takes, all sent before any answer.
  std::string burst;
  while (burst.size() < 160 * 1024) burst += insertion("f");
  const std::size_t requests = burst.size() / insertion("f").size();
  int given = 0;
  socklen_t size = sizeof given;
  ASSERT_TRUE(queueWhole(flood, burst))
      << "the socket does not hold the burst: its send buffer is "
      << (getsockopt(flood, SOL_SOCKET, SO_SNDBUF, &given, &size) == 0 ? given : -1)
      << " bytes (net.core.wmem_max caps it)";
  const std::string one = insertion("q");
  ASSERT_EQ(send(quiet, one.data(), one.size(), MSG_NOSIGNAL), static_cast<ssize_t>(one.size()));

  ASSERT_TRUE(turn());
  EXPECT_EQ(answersWaiting(quiet), 1u) << "the other client waits behind the flood";
  const std::size_t firstTurn = answersWaiting(flood);
  EXPECT_GT(firstTurn, 0u);
  EXPECT_LT(firstTurn, requests) << "the flood was read to its end in one turn";

  // Turn after turn, every request is answered, in order.
  std::size_t answered = firstTurn;
  for (int turns = 0; answered < requests && turns < 100 && turn(); ++turns)
    answered += answersWaiting(flood);
  EXPECT_EQ(answered, requests) << "the flooding client was dropped or left unanswered";
  EXPECT_EQ(wholeText(viewer.edit).size(), requests + 1);
  close(flood);
  close(quiet);
}

}  // namespace
