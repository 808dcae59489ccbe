// How the viewer shows its text on standard output, converted from
// Windows-1252 to UTF-8 as it arrives.
//
// An insertion at the end of the text is printed as it stands. A replaced
// text, or an insertion anywhere else, redraws the whole text: on a terminal
// the screen is cleared first; elsewhere (a pipe, a file) a marker line
// "----- Quillpad: text replaced -----" is printed before it. CR LF, a lone
// CR and a lone LF all end a line; other control characters are shown as
// U+FFFD, so no text can send the terminal escape sequences.
#pragma once

#include "tools/quillpad/edit_text.h"

void showAppended(std::string_view inserted);
void showWhole(const EditText& edit);
// Writes out what is pending, before a message is acknowledged.
void flushDisplay();
