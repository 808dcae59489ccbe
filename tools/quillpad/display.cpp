/*
 * Converts the edit text to UTF-8 in pending, only ever appending. A replacement writes just the
 * marker and leaves the text to catchUp; an insertion is appended at once or merely marks the
 * display stale. catchUp works from the edit text, so that must be changed before these functions
 * are told.
 */
#include "tools/quillpad/display.h"

#include "platform/common/windows_1252.h"

static const char marker[] = "----- Quillpad: text replaced -----\n";

static void showByte(Display& display, unsigned char byte) {
  // The flag outlives the call, so a CR ending one insertion and a LF starting the next still make
  // one line end.
  if (byte == '\n' && display.afterCarriageReturn) {
    display.afterCarriageReturn = false;
    return;
  }
  display.afterCarriageReturn = byte == '\r';
  if (byte == '\r' || byte == '\n') {
    display.pending += '\n';
    display.atLineStart = true;
    return;
  }
  char utf8[3];
  display.pending.append(utf8, windows1252::shownAsUtf8(byte, utf8));
  display.atLineStart = false;
}

// Shows bytes at the end of what is shown, handing the converted text over
// in batches.
static void showBytes(Display& display, std::string_view bytes) {
  constexpr std::size_t slice = 16 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += slice) {
    const std::string_view part = bytes.substr(at, slice);
    for (std::size_t i = 0; i < part.size();) {
      // Printable ASCII, most of any text, goes over as it is, a run at a time.
      std::size_t run = i;
      while (run < part.size() && part[run] >= 0x20 && part[run] < 0x7F) ++run;
      if (run > i) {
        display.pending.append(part.substr(i, run - i));
        display.afterCarriageReturn = false;
        display.atLineStart = false;
        i = run;
        continue;
      }
      showByte(display, static_cast<unsigned char>(part[i++]));
    }
    // Checked once per slice: a byte becomes at most three, so pending passes batch by less than
    // 48 KiB here.
    if (display.handOver && display.pending.size() >= display.batch)
      display.handOver(display.pending);
  }
}

void showReplaced(Display& display) {
  if (!display.atLineStart) display.pending += '\n';
  display.pending += marker;
  display.afterCarriageReturn = false;
  display.atLineStart = true;
  display.tailShown = false;
  display.stale = false;
}

void showInserted(Display& display, const EditText& edit, std::string_view inserted) {
  // The coming redraw reads the edit text, which already holds this insertion; showing it now
  // would duplicate it.
  if (display.stale) return;
  if (display.tailShown && !edit.afterCaret.empty())
    display.stale = true;
  else
    showBytes(display, inserted);
}

long long redrawGap(const EditText& edit) {
  // 200 ms, and a millisecond more for every 16 KiB: 4.3 s at 64 MiB.
  return 200 + static_cast<long long>(sizeOf(edit) / (16 * 1024));
}

long long nextCatchUp(const Display& display, const EditText& edit) {
  if (display.stale) return display.redrawnAt + redrawGap(edit);
  // A held-back tail gives 0, a time already past, so it is due at once.
  return display.tailShown ? -1 : 0;
}

void catchUp(Display& display, const EditText& edit, long long now) {
  if (display.stale) {
    if (now < display.redrawnAt + redrawGap(edit)) return;
    // This clears tailShown too, so the step below adds the part after the caret and completes the
    // redraw.
    showReplaced(display);
    display.redrawnAt = now;
    showBytes(display, edit.beforeCaret);
  }
  if (!display.tailShown) {
    showBytes(display, edit.afterCaret);
    display.tailShown = true;
  }
}
