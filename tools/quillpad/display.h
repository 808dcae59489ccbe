// How the viewer shows its text, converted from Windows-1252 to UTF-8 as it
// arrives. What it shows is gathered here and handed to the terminal by the
// viewer's loop (see terminal_writer.h), never written while a client waits.
//
// An insertion at the end of the text is shown as it stands. A replaced
// text, or an insertion anywhere else, shows the marker line
// "----- Quillpad: text replaced -----" and then the whole text, so what
// follows the last marker is always what the window holds. The screen is
// never cleared: the viewer may share its terminal with others. CR LF, a lone
// CR and a lone LF all end a line; other control characters are shown as
// U+FFFD, so no text can send the terminal escape sequences.
#pragma once

#include <string>
#include <string_view>

#include "tools/quillpad/edit_text.h"

struct Display {
  std::string pending;               // UTF-8 not yet handed to the terminal
  bool afterCarriageReturn = false;  // a LF right after a CR ends no further line
  bool atLineStart = true;
};

void showAppended(Display& display, std::string_view inserted);
void showWhole(Display& display, const EditText& edit);
