// How the viewer shows its text on standard output, converted from
// Windows-1252 to UTF-8 as it arrives.
//
// An insertion at the end of the text is printed as it stands. A replaced
// text, or an insertion anywhere else, prints the marker line
// "----- Quillpad: text replaced -----" and then the whole text, so what
// follows the last marker is always what the window holds. The screen is
// never cleared: the viewer may share its terminal with others. CR LF, a lone
// CR and a lone LF all end a line; other control characters are shown as
// U+FFFD, so no text can send the terminal escape sequences.
#pragma once

#include "tools/quillpad/edit_text.h"

void showAppended(std::string_view inserted);
void showWhole(const EditText& edit);
// Writes out what is pending, before a message is acknowledged.
void flushDisplay();
