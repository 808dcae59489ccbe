#include "tools/quillpad/display.h"

#include "platform/common/windows_1252.h"

static void showByte(Display& display, unsigned char byte) {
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

void showAppended(Display& display, std::string_view inserted) {
  for (char c : inserted) showByte(display, static_cast<unsigned char>(c));
}

void showWhole(Display& display, const EditText& edit) {
  if (!display.atLineStart) display.pending += '\n';
  display.pending += "----- Quillpad: text replaced -----\n";
  display.afterCarriageReturn = false;
  display.atLineStart = true;
  showAppended(display, edit.text);
}
