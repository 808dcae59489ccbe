#include "tools/quillpad/edit_text.h"

#include <algorithm>

std::string wholeText(const EditText& edit) {
  return edit.beforeCaret + edit.afterCaret;
}

bool textEquals(const EditText& edit, std::string_view bytes) {
  const std::size_t split = edit.beforeCaret.size();
  return bytes.size() == sizeOf(edit) && bytes.substr(0, split) == edit.beforeCaret &&
         bytes.substr(split) == edit.afterCaret;
}

void setText(EditText& edit, std::string_view text) {
  // A text of many insertions gives its memory back once it is replaced.
  if (edit.beforeCaret.capacity() > (1u << 20))
    std::string().swap(edit.beforeCaret);
  else
    edit.beforeCaret.clear();
  edit.afterCaret.assign(text.substr(0, textLimit));
}

std::string_view replaceSelection(EditText& edit, std::string_view text) {
  text = text.substr(0, textLimit - sizeOf(edit));
  std::string& before = edit.beforeCaret;
  // Grown as a string grows, by doubling, but never past what the limit can
  // need: the text's memory stays within the limit.
  if (before.size() + text.size() > before.capacity()) {
    const std::size_t room = textLimit - edit.afterCaret.size();
    before.reserve(std::min(std::max(before.capacity() * 2, before.size() + text.size()), room));
  }
  before.append(text);
  return text;
}
