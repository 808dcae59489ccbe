// Rows of the debug window channel's service calls, for call tables.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/call_table.h"

namespace calls {

inline Row findWindow() {
  return Row{"FindWindowA", {text("Quillpad"), nullText()}};
}
inline Row findEditor() {
  return Row{"FindWindowExA", {anyAddress(), nullAddress(), text("RichEdit20A"), nullText()}};
}
inline Row setText(std::string t) {
  return Row{"SendMessageA", {anyAddress(), num(WM_SETTEXT), num(0), text(std::move(t))}};
}
inline Row replaceSel(std::string t) {
  return Row{"SendMessageA", {anyAddress(), num(EM_REPLACESEL), num(0), text(std::move(t))}};
}
inline Row inactiveWarning() {
  return messageBox("Debug Window is Inactive", "Warning", 0);
}

// The calls of lines sent while the window is there: lookup, text, CR LF.
inline void appendShownLines(std::vector<Row>& rows, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    rows.push_back(findWindow());
    rows.push_back(findEditor());
    rows.push_back(replaceSel(line));
    rows.push_back(replaceSel("\r\n"));
  }
}

// The calls of lines made while the window is missing: the lookup alone.
inline void appendLostLines(std::vector<Row>& rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) rows.push_back(findWindow());
}

}  // namespace calls
