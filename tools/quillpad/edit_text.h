// What the viewer's edit control holds: a text of Windows-1252 bytes and a
// caret in it, changed the way the window messages change an edit control.
//
// The text is kept in two parts, split at the caret. An insertion goes at the
// caret and leaves the caret behind it, so it only ever extends the first
// part: its cost is what it inserts, wherever the caret stands. Only a new
// text (WM_SETTEXT) changes the second part.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most the text holds, as the rich-edit control of quillpad.exe is told
// to hold (EM_EXLIMITTEXT): 64 MiB.
inline constexpr std::size_t textLimit = 64u << 20;

struct EditText {
  std::string beforeCaret;
  std::string afterCaret;  // what the last WM_SETTEXT put there; no insertion changes it
};

inline std::size_t caretOf(const EditText& edit) {
  return edit.beforeCaret.size();
}
inline std::size_t sizeOf(const EditText& edit) {
  return edit.beforeCaret.size() + edit.afterCaret.size();
}
// The text as one string (a copy: for saving and for tests).
std::string wholeText(const EditText& edit);
// True when the text is exactly these bytes (an edit control's window name).
bool textEquals(const EditText& edit, std::string_view bytes);

// WM_SETTEXT: the text is replaced and the caret stands at its start, as an
// edit control leaves it (after setting the empty text that is also its end).
// A text beyond the limit is cut at it.
void setText(EditText& edit, std::string_view text);

// EM_REPLACESEL: inserts at the caret (there being no selection to replace)
// and leaves the caret behind the insertion. What does not fit within the
// limit is cut off, as the control cuts it; returns what was inserted.
std::string_view replaceSelection(EditText& edit, std::string_view text);
