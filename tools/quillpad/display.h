// How the viewer shows its text, converted from Windows-1252 to UTF-8 as it
// arrives. What it shows is gathered here and handed to the terminal by the
// viewer's loop (see terminal_writer.h), never written while a client waits.
//
// A replaced text shows the marker line "----- Quillpad: text replaced -----"
// and then the text; what follows the last marker is always what the window
// holds once the clients pause. An insertion is shown as it comes when it
// goes at the end of what is shown: at the end of the text, or before a
// replaced text whose part after the caret is held back until the clients
// pause (the usual "set the text, then insert" shows each insertion once).
// An insertion before text already shown cannot be shown in place: the
// display is then redrawn (the marker and the whole text) once the clients
// pause, and no more often than redrawGap allows, so that a redraw costs at
// most a bounded share of the time. The screen is never cleared: the viewer
// may share its terminal with others. CR LF, a lone CR and a lone LF all end a
// line; other control characters are shown as U+FFFD, so no text can send the
// terminal escape sequences.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tools/quillpad/edit_text.h"

struct Display {
  std::string pending;               // UTF-8 not yet handed to the terminal
  bool afterCarriageReturn = false;  // a LF right after a CR ends no further line
  bool atLineStart = true;
  bool tailShown = true;              // the text after the caret is shown
  bool stale = false;                 // an insertion went before shown text: a redraw is due
  long long redrawnAt = -1000000000;  // when it last redrew (monotonic milliseconds)
  // Called with pending once it holds batch bytes or more, so that a long
  // text never gathers here whole; it takes them (leaving pending empty).
  // Unset, everything stays in pending.
  std::function<void(std::string&)> handOver;
  std::size_t batch = 64 * 1024;
};

// WM_SETTEXT: the marker; the text itself follows at the next catchUp.
void showReplaced(Display& display);
// EM_REPLACESEL, once inserted at the caret of edit.
void showInserted(Display& display, const EditText& edit, std::string_view inserted);
// When the clients pause: shows the part after the caret if it is held back,
// and redraws a stale display if its time has come (now, in milliseconds).
void catchUp(Display& display, const EditText& edit, long long now);
// The least time between two redraws: longer for a longer text, so that
// redrawing takes a small share of the time whatever the text's size.
long long redrawGap(const EditText& edit);
// When catchUp will next have work: now or later; -1 when it has none.
long long nextCatchUp(const Display& display, const EditText& edit);
