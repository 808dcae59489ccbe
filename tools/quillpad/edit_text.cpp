#include "tools/quillpad/edit_text.h"

void setText(EditText& edit, std::string_view text) {
  edit.text.assign(text);
  edit.caret = 0;
}

void replaceSelection(EditText& edit, std::string_view text) {
  edit.text.insert(edit.caret, text);
  edit.caret += text.size();
}
