#include "tools/quillpad/display.h"

#include "platform/linux/output.h"

static bool afterCarriageReturn = false;  // a LF right after a CR ends no further line
static bool atLineStart = true;

static void showByte(unsigned char byte) {
  if (byte == '\n' && afterCarriageReturn) {
    afterCarriageReturn = false;
    return;
  }
  afterCarriageReturn = byte == '\r';
  if (byte == '\r' || byte == '\n') {
    put(standardOutput, '\n');
    atLineStart = true;
    return;
  }
  if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
    putCp1252AsUtf8(standardOutput, 0x81);  // an undefined byte: shown as U+FFFD
  else
    putCp1252AsUtf8(standardOutput, byte);
  atLineStart = false;
}

void showAppended(std::string_view inserted) {
  for (char c : inserted) showByte(static_cast<unsigned char>(c));
}

void showWhole(const EditText& edit) {
  if (!atLineStart) put(standardOutput, '\n');
  put(standardOutput, "----- Quillpad: text replaced -----\n");
  afterCarriageReturn = false;
  atLineStart = true;
  showAppended(edit.text);
}

void flushDisplay() {
  flush(standardOutput);
}
