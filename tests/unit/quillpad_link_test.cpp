// The client side of the link to the viewer keeps its connection from one
// request to the next: the requests must still reach whatever viewer runs at
// that moment, in the place the environment names at that moment; and a
// viewer that vanishes under a program neither kills it nor answers for it.
#include <gtest/gtest.h>

#include <windows.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/quillpad_link.h"
#include "tests/support/case_names.h"

namespace {

using namespace quillpad;

// A private socket directory, removed at the end.
struct Place {
  std::string path;
  Place() {
    char name[] = "/tmp/quillpad-link-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    path = name;
  }
  ~Place() {
    unlink(socket().c_str());
    rmdir(path.c_str());
  }
  std::string socket() const { return path + "/quillpad.socket"; }
};

// A stand-in for the viewer: answers every request with its own number,
// connection after connection, and remembers the texts it was sent. Like the
// viewer, it can close a connection for idleness while it runs.
class AnsweringViewer {
 public:
  AnsweringViewer(const Place& place, std::int64_t answer) : answer_(answer) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_ = place.socket();
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0)
      std::abort();
    server_ = std::thread([this] { serve(); });
  }
  ~AnsweringViewer() { end(); }

  // Ends as a viewer does: gone from the lookups, then every connection closed.
  void end() {
    if (!server_.joinable()) return;
    stopping_ = true;
    unlink(path_.c_str());
    server_.join();
    close(listener_);
  }

  // Closes the connection it serves now, as the viewer closes one that has
  // sent nothing for its idle time; returns once it is closed.
  void closeTheConnection() {
    closing_ = true;
    for (int waited = 0; closing_ && waited < 10000; ++waited) usleep(1000);
  }
  // Closes the next count connections as soon as it takes them, before
  // their first request: the viewer does so to a connection whose program
  // was stopped between connecting and sending for longer than the idle time.
  void closeNextConnections(int count) { closeOnArrival_ = count; }

  int connections() const { return connections_; }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  // Waits until fd can be read, or the viewer is told to end or to close
  // the connection it serves.
  bool readable(int fd) {
    while (!stopping_ && !(closing_ && fd != listener_)) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (readable(listener_)) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      if (closeOnArrival_ > 0) {
        --closeOnArrival_;
        close(client);
        continue;
      }
      Request request;
      while (readable(client) && readFully(client, &request, sizeof request)) {
        std::string text(request.textLength + request.nameLength, '\0');
        if (!readFully(client, text.data(), text.size())) break;
        texts_.push_back(text.substr(0, request.textLength));
        if (!writeFully(client, &answer_, sizeof answer_)) break;
      }
      close(client);
      closing_ = false;
    }
  }

  std::int64_t answer_;
  std::string path_;
  int listener_;
  std::thread server_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closing_{false};
  std::atomic<int> closeOnArrival_{0};
  std::atomic<int> connections_{0};
  std::vector<std::string> texts_;
};

Request lookup(const std::string& className) {
  Request r = requestAbout(findWindow);
  attachTexts(r, className.c_str(), nullptr);
  return r;
}

// The answer of one request, or -1 when no viewer was reached.
std::int64_t askFor(const std::string& text) {
  std::int64_t result = 0;
  return quillpad::ask(lookup(text), text.c_str(), nullptr, result) ? result : -1;
}

class QuillpadLink : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUILLPAD_DIR", place.path.c_str(), 1); }
  void TearDown() override { unsetenv("QUILLPAD_DIR"); }
  Place place;
};

TEST_F(QuillpadLink, RequestsFollowOneAnotherOnOneConnection) {
  AnsweringViewer viewer(place, 11);
  EXPECT_EQ(askFor("first"), 11);
  EXPECT_EQ(askFor("second"), 11);
  EXPECT_EQ(askFor(""), 11);
  viewer.end();
  EXPECT_EQ(viewer.connections(), 1);
  EXPECT_EQ(viewer.texts(), (std::vector<std::string>{"first", "second", ""}));
}

TEST_F(QuillpadLink, AViewerThatEndedIsReplacedByTheOneRunningNow) {
  AnsweringViewer first(place, 11);
  EXPECT_EQ(askFor("to the first"), 11);
  first.end();
  AnsweringViewer second(place, 22);
  EXPECT_EQ(askFor("to the second"), 22);
  EXPECT_EQ(askFor("again"), 22);
  second.end();
  EXPECT_EQ(first.texts(), std::vector<std::string>{"to the first"});
  EXPECT_EQ(second.texts(), (std::vector<std::string>{"to the second", "again"}));
}

TEST_F(QuillpadLink, WithTheViewerEndedThereIsNoWindowUntilAnotherStarts) {
  AnsweringViewer first(place, 11);
  EXPECT_EQ(askFor("seen"), 11);
  first.end();
  EXPECT_EQ(askFor("lost"), -1);
  EXPECT_EQ(askFor("lost too"), -1);
  AnsweringViewer second(place, 22);
  EXPECT_EQ(askFor("seen again"), 22);
  second.end();
  EXPECT_EQ(second.texts(), std::vector<std::string>{"seen again"});
}

// A lookup by class alone that the viewer of the kept connection answered
// is answered as it answered then, while that viewer is still there; a
// lookup by window name is always asked.
TEST_F(QuillpadLink, ALookupAskedAgainIsAnsweredAsItsViewerAnsweredIt) {
  AnsweringViewer first(place, 11);
  EXPECT_EQ(askFor("Quillpad"), 11);
  EXPECT_EQ(askFor("Quillpad"), 11);
  EXPECT_EQ(askFor("RichEdit20A"), 11);
  EXPECT_EQ(askFor("Quillpad"), 11);
  Request named = lookup("Quillpad");
  named.flags |= hasName;
  named.nameLength = 1;
  std::int64_t result = 0;
  EXPECT_TRUE(quillpad::ask(named, "Quillpad", "x", result));
  EXPECT_TRUE(quillpad::ask(named, "Quillpad", "x", result));
  EXPECT_EQ(first.texts(),
            (std::vector<std::string>{"Quillpad", "RichEdit20A", "Quillpad", "Quillpad"}));

  // The viewer gone, nothing is answered from memory; its successor is asked.
  first.end();
  EXPECT_EQ(askFor("Quillpad"), -1);
  AnsweringViewer second(place, 22);
  EXPECT_EQ(askFor("Quillpad"), 22);
  EXPECT_EQ(askFor("Quillpad"), 22);
  second.end();
  EXPECT_EQ(second.texts(), std::vector<std::string>{"Quillpad"});
}

TEST_F(QuillpadLink, ThePlaceTheEnvironmentNamesNowIsTheOneAsked) {
  Place elsewhere;
  AnsweringViewer here(place, 11);
  AnsweringViewer there(elsewhere, 22);
  EXPECT_EQ(askFor("here"), 11);
  setenv("QUILLPAD_DIR", elsewhere.path.c_str(), 1);
  EXPECT_EQ(askFor("there"), 22);
  setenv("QUILLPAD_DIR", (place.path + "-missing").c_str(), 1);
  EXPECT_EQ(askFor("nowhere"), -1);
  here.end();
  there.end();
  EXPECT_EQ(here.texts(), std::vector<std::string>{"here"});
  EXPECT_EQ(there.texts(), std::vector<std::string>{"there"});
}

// A viewer closes a connection that has completed no request for its idle
// time: the kept one of a program stopped between two calls, or a new one
// whose program was stopped between connecting and sending. Either way the
// viewer still runs: the request must reach it on a fresh connection, once.
struct ClosedConnectionCase {
  const char* name;
  const char* before;  // a request answered first, on the connection then kept; null: none
  bool keptClosed;     // the viewer closes that connection
  int newClosed;       // the viewer closes this many new connections before their request
  const char* asked;   // the request asked then
};

void PrintTo(const ClosedConnectionCase& c, std::ostream* os) {
  *os << c.name;
}

const ClosedConnectionCase closedConnections[] = {
    {"a_new_connection_before_its_request", nullptr, false, 1, "Quillpad"},
    {"the_kept_one_before_a_lookup_answered_from_memory", "Quillpad", true, 0, "Quillpad"},
    {"the_kept_one_before_another_request", "first", true, 0, "second"},
    {"the_kept_one_then_a_new_one_before_its_request", "first", true, 1, "second"},
};

class ConnectionClosedByTheViewer : public QuillpadLink,
                                    public ::testing::WithParamInterface<ClosedConnectionCase> {};

TEST_P(ConnectionClosedByTheViewer, IsReplacedAndTheRequestDeliveredOnce) {
  const ClosedConnectionCase& c = GetParam();
  AnsweringViewer viewer(place, 11);
  std::vector<std::string> delivered;
  if (c.before != nullptr) {
    ASSERT_EQ(askFor(c.before), 11);
    delivered.push_back(c.before);
  }
  if (c.keptClosed) viewer.closeTheConnection();
  viewer.closeNextConnections(c.newClosed);
  EXPECT_EQ(askFor(c.asked), 11) << "no window, with the viewer running";
  delivered.push_back(c.asked);
  viewer.end();
  EXPECT_EQ(viewer.texts(), delivered);
  EXPECT_EQ(viewer.connections(), (c.before != nullptr ? 1 : 0) + c.newClosed + 1);
}

INSTANTIATE_TEST_SUITE_P(Idle, ConnectionClosedByTheViewer, ::testing::ValuesIn(closedConnections),
                         caseName);

// Where the socket lives: a relative runtime folder is passed over, as the
// XDG rules say of relative paths, and the fallback in /tmp is used.
TEST(SocketPlace, ARelativeRuntimeFolderIsPassedOver) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = saved != nullptr ? saved : "";
  unsetenv("QUILLPAD_DIR");
  const std::string fallback = "/tmp/quillpad-" + std::to_string(geteuid());

  struct {
    const char* runtime;
    std::string directory;
  } cases[] = {{"/run/user/1000", "/run/user/1000"},
               {"run/user/1000", fallback},
               {"./run", fallback},
               {"", fallback}};
  for (const auto& c : cases) {
    setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    SocketPath where{};
    const char* why = "";
    ASSERT_TRUE(socketPath(where, &why)) << c.runtime << ": " << why;
    EXPECT_EQ(std::string(where.directory), c.directory) << c.runtime;
    EXPECT_EQ(std::string(where.path), c.directory + "/quillpad.socket") << c.runtime;
    EXPECT_EQ(where.fromDefault, c.directory == fallback) << c.runtime;
  }

  // The stand-in layer's own setting is taken as it is given: a relative one
  // is refused with a reason.
  setenv("QUILLPAD_DIR", "relative", 1);
  SocketPath where{};
  const char* why = nullptr;
  EXPECT_FALSE(socketPath(where, &why));
  EXPECT_NE(why, nullptr);
  unsetenv("QUILLPAD_DIR");
  if (saved != nullptr)
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

// A viewer that vanishes while a program talks to it: the listening end
// accepts and closes at once, before or after the request is written. The
// program must neither die of SIGPIPE nor take the missing answer for one.
TEST_F(QuillpadLink, AViewerGoneInTheMiddleIsNoWindowAndNoSignal) {
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  place.socket().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 64), 0);

  constexpr int attempts = 200;
  std::atomic<bool> asking{true};
  std::thread closer([listener, &asking] {
    while (asking) {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 10) < 1) continue;
      int accepted = accept(listener, nullptr, nullptr);
      if (accepted >= 0) close(accepted);
    }
  });
  signal(SIGPIPE, SIG_DFL);
  const std::string text(3000, 'x');
  Request r;
  ASSERT_TRUE(textMessage(r, editWindowHandle, EM_REPLACESEL, 0, text.c_str()));
  int answered = 0;
  for (int i = 0; i < attempts; ++i) {
    std::int64_t result = 0;
    if (quillpad::ask(r, text.c_str(), nullptr, result)) ++answered;
  }
  asking = false;
  closer.join();
  close(listener);
  EXPECT_EQ(answered, 0);
}

TEST(QuillpadClient, WritesToAClosedPeerFailWithoutSignal) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  signal(SIGPIPE, SIG_DFL);
  EXPECT_FALSE(quillpad::writeFully(pair[0], "x", 1));
  close(pair[0]);
}

}  // namespace
