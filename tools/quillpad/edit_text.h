// What the viewer's edit control holds: a text of Windows-1252 bytes and a
// caret in it, changed the way the window messages change an edit control.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct EditText {
  std::string text;
  std::size_t caret = 0;  // an insertion point: the control never has a selection here
};

// WM_SETTEXT: the text is replaced and the caret stands at its start, as an
// edit control leaves it (after setting the empty text that is also its end).
void setText(EditText& edit, std::string_view text);

// EM_REPLACESEL: inserts at the caret (there being no selection to replace)
// and leaves the caret behind the insertion.
void replaceSelection(EditText& edit, std::string_view text);
