// The viewer's window on its own: what it answers to the lookups, how the
// two text messages change its text and caret, which requests it refuses,
// and the client side's refusal to die when the viewer vanishes.
#include <gtest/gtest.h>

#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/output.h"
#include "platform/linux/quillpad_link.h"
#include "tools/quillpad/viewer.h"

namespace {

using namespace quillpad;

Request request(std::uint32_t kind, std::uint64_t handle = 0, std::uint32_t message = 0) {
  Request r{};
  r.magic = requestMagic;
  r.kind = kind;
  r.handle = handle;
  r.message = message;
  return r;
}

Request withTexts(Request r, const char* text, const char* name) {
  if (text != nullptr) {
    r.flags |= hasText;
    r.textLength = static_cast<std::uint32_t>(std::string(text).size());
  }
  if (name != nullptr) {
    r.flags |= hasName;
    r.nameLength = static_cast<std::uint32_t>(std::string(name).size());
  }
  return r;
}

std::int64_t ask(Viewer& viewer, const Request& r, const char* text = nullptr,
                 const char* name = nullptr) {
  Request full = withTexts(r, text, name);
  return answer(viewer, full, text != nullptr ? text : "", name != nullptr ? name : "");
}

class QuillpadWindow : public ::testing::Test {
 protected:
  Viewer viewer;
};

const auto mainHandle = static_cast<std::int64_t>(mainWindowHandle);
const auto editHandle = static_cast<std::int64_t>(editWindowHandle);

TEST_F(QuillpadWindow, IsFoundByItsClassAndTitleOrByNeither) {
  EXPECT_EQ(ask(viewer, request(findWindow), "Quillpad", nullptr), mainHandle);
  EXPECT_EQ(ask(viewer, request(findWindow), nullptr, nullptr), mainHandle);
  EXPECT_EQ(ask(viewer, request(findWindow), "Quillpad", "Quillpad"), mainHandle);
  EXPECT_EQ(ask(viewer, request(findWindow), "Quillpad", "Other"), 0);
  EXPECT_EQ(ask(viewer, request(findWindow), "RichEdit20A", nullptr), 0);
  EXPECT_EQ(ask(viewer, request(findWindow), "quillpad", nullptr), 0);
  // From the desktop, a child lookup finds the top-level window.
  EXPECT_EQ(ask(viewer, request(findChildWindow, 0), "Quillpad", nullptr), mainHandle);
}

TEST_F(QuillpadWindow, HasItsEditChildUnlessStartedWithout) {
  EXPECT_EQ(ask(viewer, request(findChildWindow, mainWindowHandle), "RichEdit20A", nullptr),
            editHandle);
  EXPECT_EQ(ask(viewer, request(findChildWindow, mainWindowHandle), "Edit", nullptr), 0);
  EXPECT_EQ(ask(viewer, request(findChildWindow, editWindowHandle), "RichEdit20A", nullptr), 0);
  Request afterTheChild = request(findChildWindow, mainWindowHandle);
  afterTheChild.after = editWindowHandle;  // there is no second child
  EXPECT_EQ(ask(viewer, afterTheChild, "RichEdit20A", nullptr), 0);

  viewer.hasEditor = false;
  EXPECT_EQ(ask(viewer, request(findChildWindow, mainWindowHandle), "RichEdit20A", nullptr), 0);
  EXPECT_EQ(ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "x"), 0);
  EXPECT_EQ(viewer.edit.text, "");
}

TEST_F(QuillpadWindow, InsertsAtTheCaretThatSettingTheTextPutsAtTheStart) {
  EXPECT_EQ(ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "uno"), 0);
  EXPECT_EQ(ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "\r\n"), 0);
  EXPECT_EQ(viewer.edit.text, "uno\r\n");
  EXPECT_EQ(viewer.edit.caret, 5u);

  // A replaced text has the caret at its start, so an insertion goes first.
  EXPECT_EQ(ask(viewer, request(sendMessage, editWindowHandle, WM_SETTEXT), "N\xFAmero"), TRUE);
  EXPECT_EQ(viewer.edit.caret, 0u);
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "ab");
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "c");
  EXPECT_EQ(viewer.edit.text, "abcN\xFAmero");
  EXPECT_EQ(viewer.edit.caret, 3u);

  // Emptied, the caret is both start and end: lines come out in order.
  ask(viewer, request(sendMessage, editWindowHandle, WM_SETTEXT), "");
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "1");
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "2");
  EXPECT_EQ(viewer.edit.text, "12");
  EXPECT_EQ(viewer.insertions, 6u);
}

TEST_F(QuillpadWindow, IgnoresMessagesForOtherWindowsAndOtherMessages) {
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "kept");
  EXPECT_EQ(ask(viewer, request(sendMessage, mainWindowHandle, WM_SETTEXT), "title"), 0);
  EXPECT_EQ(ask(viewer, request(sendMessage, 0x1234, EM_REPLACESEL), "lost"), 0);
  EXPECT_EQ(ask(viewer, request(sendMessage, editWindowHandle, 0x0010 /* WM_CLOSE */)), 0);
  EXPECT_EQ(viewer.edit.text, "kept");
}

TEST(QuillpadRequests, MalformedHeadersAreRefused) {
  Request good = request(sendMessage, editWindowHandle, EM_REPLACESEL);
  good.flags = hasText;
  good.textLength = maximumText;
  EXPECT_EQ(headerProblem(good), nullptr);

  Request r = good;
  r.magic = 0x12345678;
  EXPECT_NE(headerProblem(r), nullptr);
  r = good;
  r.kind = 4;
  EXPECT_NE(headerProblem(r), nullptr);
  r = good;
  r.kind = 0;
  EXPECT_NE(headerProblem(r), nullptr);
  r = good;
  r.flags = 4;
  EXPECT_NE(headerProblem(r), nullptr);
  r = good;
  r.textLength = maximumText + 1;
  EXPECT_NE(headerProblem(r), nullptr);
  r = good;
  r.flags = hasText | hasName;
  r.nameLength = 0xFFFFFFFF;  // the sum must not wrap around
  EXPECT_NE(headerProblem(r), nullptr);
  r = good;
  r.flags = 0;  // a length for a text that is not there
  EXPECT_NE(headerProblem(r), nullptr);
}

// A viewer that vanishes while a program talks to it: the listening end
// accepts and closes at once, before or after the request is written. The
// program must neither die of SIGPIPE nor take the missing answer for one.
TEST(QuillpadClient, AViewerGoneInTheMiddleIsNoWindowAndNoSignal) {
  char directory[] = "/tmp/quillpad-test-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  setenv("QUILLPAD_DIR", directory, 1);
  const std::string path = std::string(directory) + "/quillpad.socket";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 64), 0);

  constexpr int attempts = 200;
  std::thread closer([listener] {
    for (int i = 0; i < attempts; ++i) {
      int accepted = accept(listener, nullptr, nullptr);
      if (accepted >= 0) close(accepted);
    }
  });
  signal(SIGPIPE, SIG_DFL);
  Request r = request(sendMessage, editWindowHandle, EM_REPLACESEL);
  const std::string text(3000, 'x');
  r.flags = hasText;
  r.textLength = static_cast<std::uint32_t>(text.size());
  int answered = 0;
  for (int i = 0; i < attempts; ++i) {
    std::int64_t result = 0;
    if (quillpad::ask(r, text.c_str(), nullptr, result)) ++answered;
  }
  closer.join();
  close(listener);
  unlink(path.c_str());
  rmdir(directory);
  unsetenv("QUILLPAD_DIR");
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
