#include "tools/quillpad/viewer.h"

#include <windows.h>

using namespace quillpad;

// Class names compare as Windows compares them, without regard to case
// (ASCII letters: the classes here have no others).
static char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

static bool sameClass(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// A text that was not sent matches anything, as a null class or window name
// does for the window lookups.
static bool classMatches(const Request& request, std::string_view sent, std::string_view wanted) {
  return (request.flags & hasText) == 0 || sameClass(sent, wanted);
}
static bool nameMatches(const Request& request, std::string_view sent, std::string_view wanted) {
  return (request.flags & hasName) == 0 || sent == wanted;
}

static std::int64_t findTopLevel(const Request& request, std::string_view className,
                                 std::string_view windowName) {
  const bool found = classMatches(request, className, windowClass) &&
                     nameMatches(request, windowName, windowTitle);
  return found ? static_cast<std::int64_t>(mainWindowHandle) : 0;
}

static std::int64_t findChild(const Viewer& viewer, const Request& request,
                              std::string_view className, std::string_view windowName) {
  // A null parent means the desktop: the top-level windows.
  if (request.handle == 0)
    return request.after == 0 ? findTopLevel(request, className, windowName) : 0;
  // An edit control's window text is its content.
  const bool found = viewer.hasEditor && request.handle == mainWindowHandle && request.after == 0 &&
                     classMatches(request, className, editClass) &&
                     ((request.flags & hasName) == 0 || textEquals(viewer.edit, windowName));
  return found ? static_cast<std::int64_t>(editWindowHandle) : 0;
}

static std::int64_t deliver(Viewer& viewer, const Request& request, std::string_view text) {
  if (!viewer.hasEditor || request.handle != editWindowHandle) return 0;
  if (request.message == WM_SETTEXT) {
    setText(viewer.edit, text);
    showReplaced(viewer.display);
    return TRUE;
  }
  if (request.message == EM_REPLACESEL) {
    const std::string_view inserted = replaceSelection(viewer.edit, text);
    viewer.bytesCut += text.size() - inserted.size();
    showInserted(viewer.display, viewer.edit, inserted);
    ++viewer.insertions;
    return 0;  // the message has no result
  }
  return 0;
}

std::int64_t answer(Viewer& viewer, const Request& request, std::string_view text,
                    std::string_view name) {
  switch (request.kind) {
    case findWindow:
      return findTopLevel(request, text, name);
    case findChildWindow:
      return findChild(viewer, request, text, name);
    case sendMessage:
      return deliver(viewer, request, text);
    case waitShown:
      // Answered by the viewer's loop, once the terminal has taken the text.
      viewer.shownWaitAsked = true;
      return 0;
  }
  return 0;
}

const char* headerProblem(const Request& request) {
  if (request.magic != requestMagic) return "not a request of the window services";
  if (request.kind != findWindow && request.kind != findChildWindow &&
      request.kind != sendMessage && request.kind != waitShown)
    return "unknown request kind";
  if ((request.flags & ~std::uint32_t{hasText | hasName}) != 0) return "unknown request flags";
  if (std::uint64_t{request.textLength} + request.nameLength > maximumText)
    return "text longer than a request may carry";
  if (((request.flags & hasText) == 0 && request.textLength != 0) ||
      ((request.flags & hasName) == 0 && request.nameLength != 0))
    return "text length given for an absent text";
  return nullptr;
}
