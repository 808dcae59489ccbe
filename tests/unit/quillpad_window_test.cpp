// The viewer's window on its own: what it answers to the lookups, how the
// two text messages change its text and caret, and which requests it refuses.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/common/quillpad_link.h"
#include "tests/support/case_names.h"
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
  // From the desktop, a child lookup finds the top-level window.
  EXPECT_EQ(ask(viewer, request(findChildWindow, 0), "Quillpad", nullptr), mainHandle);
}

// Class names are matched as Windows matches them, without regard to case;
// a name that differs in more than case finds nothing.
TEST_F(QuillpadWindow, MatchesClassNamesWithoutRegardToCase) {
  for (const char* name : {"quillpad", "QUILLPAD", "qUiLlPaD"})
    EXPECT_EQ(ask(viewer, request(findWindow), name, nullptr), mainHandle) << name;
  for (const char* name : {"richedit20a", "RICHEDIT20A"})
    EXPECT_EQ(ask(viewer, request(findChildWindow, mainWindowHandle), name, nullptr), editHandle)
        << name;
  for (const char* name : {"Quillpa", "Quillpads", "Qu1llpad", "Quillpad "})
    EXPECT_EQ(ask(viewer, request(findWindow), name, nullptr), 0) << name;
  EXPECT_EQ(ask(viewer, request(findChildWindow, mainWindowHandle), "RichEdit20", nullptr), 0);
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
  EXPECT_EQ(wholeText(viewer.edit), "");
}

TEST_F(QuillpadWindow, InsertsAtTheCaretThatSettingTheTextPutsAtTheStart) {
  EXPECT_EQ(ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "uno"), 0);
  EXPECT_EQ(ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "\r\n"), 0);
  EXPECT_EQ(wholeText(viewer.edit), "uno\r\n");
  EXPECT_EQ(caretOf(viewer.edit), 5u);

  // A replaced text has the caret at its start, so an insertion goes first.
  EXPECT_EQ(ask(viewer, request(sendMessage, editWindowHandle, WM_SETTEXT), "N\xFAmero"), TRUE);
  EXPECT_EQ(caretOf(viewer.edit), 0u);
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "ab");
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "c");
  EXPECT_EQ(wholeText(viewer.edit), "abcN\xFAmero");
  EXPECT_EQ(caretOf(viewer.edit), 3u);

  // Emptied, the caret is both start and end: lines come out in order.
  ask(viewer, request(sendMessage, editWindowHandle, WM_SETTEXT), "");
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "1");
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "2");
  EXPECT_EQ(wholeText(viewer.edit), "12");
  EXPECT_EQ(viewer.insertions, 6u);
}

// What the viewer shows of its text is UTF-8, each line end as one, and
// every control character but tab as U+FFFD; a replaced text is shown whole
// after a marker line, once the clients pause.
TEST_F(QuillpadWindow, ShowsItsTextAsUtf8WithControlsReplaced) {
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "N\xFAmero \x80\r\n");
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "\x1B[2J\x81\ty\r");
  EXPECT_EQ(viewer.display.pending, "N\xC3\xBAmero \xE2\x82\xAC\n\xEF\xBF\xBD[2J\xEF\xBF\xBD\ty\n");
  viewer.display.pending.clear();
  ask(viewer, request(sendMessage, editWindowHandle, WM_SETTEXT), "x\x90");
  catchUp(viewer.display, viewer.edit, 0);
  EXPECT_EQ(viewer.display.pending, "----- Quillpad: text replaced -----\nx\xEF\xBF\xBD");
}

// How insertions are shown, wherever the caret is: what follows the last
// marker is the text once the clients pause, and each insertion is shown
// once where it can be shown at the end.
struct ShowingCase {
  const char* name;
  // Steps: "=TEXT" sets the text, "+TEXT" inserts, "|" is a pause of the
  // clients at the time given after it ("|250": 250 ms).
  std::vector<std::string> steps;
  const char* shown;
};

void PrintTo(const ShowingCase& c, std::ostream* os) {
  *os << c.name;
}

const ShowingCase showingCases[] = {
    {"appended_to_the_empty_text", {"=", "+a\r\n", "+b\r\n", "|0"}, "----- M -----\na\nb\n"},
    // The usual "set the text, then insert": each insertion once, the text
    // after the caret behind them at the pause.
    {"inserted_before_a_text", {"=TAIL", "+a\r\n", "+b\r\n", "|0"}, "----- M -----\na\nb\nTAIL"},
    // Before text already shown: one redraw at the next pause.
    {"inserted_after_a_pause",
     {"=TAIL", "|0", "+a", "+b", "|300"},
     "----- M -----\nTAIL\n----- M -----\nabTAIL"},
    // Redraws no oftener than their gap (200 ms for a short text): the one
    // due waits for a pause after its time.
    {"redrawn_once_per_gap",
     {"=T", "|0", "+a", "|300", "+b", "|350", "+c", "|520"},
     "----- M -----\nT\n----- M -----\naT\n----- M -----\nabcT"},
};

class InsertionShown : public ::testing::TestWithParam<ShowingCase> {};

TEST_P(InsertionShown, OnceAndTheTextAfterTheLastMarker) {
  Viewer viewer;
  for (const std::string& step : GetParam().steps) {
    const std::string text = step.substr(1);
    if (step[0] == '=')
      ask(viewer, request(sendMessage, editWindowHandle, WM_SETTEXT), text.c_str());
    if (step[0] == '+')
      ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), text.c_str());
    if (step[0] == '|') catchUp(viewer.display, viewer.edit, std::stoll(text));
  }
  std::string shown = viewer.display.pending;
  const std::string marker = "----- Quillpad: text replaced -----";
  for (std::size_t at; (at = shown.find(marker)) != std::string::npos;)
    shown.replace(at, marker.size(), "----- M -----");
  EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Insertions, InsertionShown, ::testing::ValuesIn(showingCases), caseName);

TEST_F(QuillpadWindow, IgnoresMessagesForOtherWindowsAndOtherMessages) {
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "kept");
  EXPECT_EQ(ask(viewer, request(sendMessage, mainWindowHandle, WM_SETTEXT), "title"), 0);
  EXPECT_EQ(ask(viewer, request(sendMessage, 0x1234, EM_REPLACESEL), "lost"), 0);
  EXPECT_EQ(ask(viewer, request(sendMessage, editWindowHandle, 0x0010 /* WM_CLOSE */)), 0);
  EXPECT_EQ(wholeText(viewer.edit), "kept");
}

// A request header and how each field can make it unacceptable: the good
// one is accepted, and each change of one field is refused.
Request goodHeader() {
  Request good = request(sendMessage, editWindowHandle, EM_REPLACESEL);
  good.flags = hasText;
  good.textLength = maximumText;
  return good;
}

struct HeaderCase {
  const char* name;
  void (*change)(Request&);
  bool refused;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

const HeaderCase headerCases[] = {
    {"good_with_the_most_text", [](Request&) {}, false},
    {"wrong_magic", [](Request& r) { r.magic = 0x12345678; }, true},
    {"kind_past_the_last", [](Request& r) { r.kind = 5; }, true},
    {"kind_zero", [](Request& r) { r.kind = 0; }, true},
    {"unknown_flag", [](Request& r) { r.flags = 4; }, true},
    {"text_over_the_limit", [](Request& r) { r.textLength = maximumText + 1; }, true},
    // The sum of the two lengths must not wrap around.
    {"lengths_wrapping_around",
     [](Request& r) {
       r.flags = hasText | hasName;
       r.nameLength = 0xFFFFFFFF;
     },
     true},
    {"length_of_an_absent_text", [](Request& r) { r.flags = 0; }, true},
};

class RequestHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RequestHeader, IsAcceptedOnlyWhenWellFormed) {
  Request r = goodHeader();
  GetParam().change(r);
  if (GetParam().refused)
    EXPECT_NE(headerProblem(r), nullptr);
  else
    EXPECT_EQ(headerProblem(r), nullptr) << headerProblem(r);
}

INSTANTIATE_TEST_SUITE_P(Fields, RequestHeader, ::testing::ValuesIn(headerCases), caseName);

}  // namespace

// The text holds at most 64 MiB, as quillpad.exe's control does: an
// insertion past it is cut where the limit falls, and the text is kept.
TEST_F(QuillpadWindow, HoldsAtMost64MiBCuttingAnInsertionAtTheLimit) {
  ASSERT_EQ(textLimit, 64u << 20);
  viewer.display.handOver = [](std::string& shown) { shown.clear(); };
  const std::string block(maximumText, 'a');
  ask(viewer, request(sendMessage, editWindowHandle, WM_SETTEXT), "end");
  std::size_t held = 3;
  for (; held + block.size() <= textLimit - 2; held += block.size())
    ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), block.c_str());
  const std::string pad(textLimit - 2 - held, 'a');
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), pad.c_str());
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "12345");
  ask(viewer, request(sendMessage, editWindowHandle, EM_REPLACESEL), "6");
  EXPECT_EQ(viewer.bytesCut, 4u);
  const std::string text = wholeText(viewer.edit);
  ASSERT_EQ(text.size(), textLimit);
  EXPECT_EQ(text.substr(text.size() - 6), "a12end");
  EXPECT_EQ(viewer.insertions, held / maximumText + 3);
}
