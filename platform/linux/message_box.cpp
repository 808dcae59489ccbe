// MessageBoxA for Linux: the box is drawn on standard output and the call
// returns once the user has dismissed it.
//
//   ┌─ Resultado CPUID ──────────────────────┐
//   │                                        │
//   │  (i)  Instrucciones MMX soportadas.    │
//   │                                        │
//   │                 [ OK ]                 │
//   └────────────────────────────────────────┘
//
// The icon the style asks for is shown as (i) information, /!\ warning,
// (X) error or (?) question; the text is converted from Windows-1252 to UTF-8,
// with CR LF (or a lone CR or LF) as a line break and long lines wrapped: at
// 64 columns, or on a terminal so that the box fits its width (a caption too
// long for it is cut short with "…"). The
// box has its single OK button: a line on standard input (Enter) presses it,
// and the end of standard input closes the box, so the programs can also run
// unattended. Either way the answer is IDOK, as Windows answers for a box whose
// only button is OK. Other button sets are not drawn.
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/common/output.h"
#include "platform/common/windows_1252.h"
#include "platform/linux/trace.h"

// Where text is wrapped when the box is not drawn on a terminal.
static constexpr std::size_t wrapColumns = 64;
// The box around its content: "│  " before it and "  │" after it.
static constexpr std::size_t frameColumns = 6;
// The narrowest content a box is drawn with, however narrow the terminal.
static constexpr std::size_t narrowestContent = 16;

static const char* iconMarker(UINT style) {
  switch (style & MB_ICONMASK) {
    case 0x10:
      return "(X)";
    case 0x20:
      return "(?)";
    case 0x30:
      return "/!\\";
    case 0x40:
      return "(i)";
    default:
      return nullptr;
  }
}

static bool isLineBreak(char c) {
  return c == '\r' || c == '\n';
}

// The widest content a box may have: what a terminal on standard output
// leaves inside the frame, or no limit (0) elsewhere.
static std::size_t widestContent() {
  winsize size{};
  if (!isatty(1) || ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 0;
  return size.ws_col > frameColumns + narrowestContent ? size.ws_col - frameColumns
                                                       : narrowestContent;
}

// Calls show(start, length) for every line the text is drawn as: broken at
// CR LF, CR or LF, and wrapped at a blank (or hard) past columns.
template <typename Show>
static void forEachLine(const char* text, std::size_t columns, Show show) {
  const char* p = text;
  for (;;) {
    const char* end = p;
    while (*end != '\0' && !isLineBreak(*end)) ++end;
    const char* line = p;
    while (static_cast<std::size_t>(end - line) > columns) {
      const char* cut = line + columns;
      while (cut > line && *cut != ' ') --cut;
      if (cut == line) cut = line + columns;
      show(line, static_cast<std::size_t>(cut - line));
      line = *cut == ' ' ? cut + 1 : cut;
    }
    show(line, static_cast<std::size_t>(end - line));
    if (*end == '\0') return;
    p = end + ((end[0] == '\r' && end[1] == '\n') ? 2 : 1);
  }
}

// A tab is a blank here: the box's columns are counted one per character.
static void putDisplayed(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    char utf8[3];
    if (c == '\t')
      put(standardOutput, ' ');
    else
      put(standardOutput, utf8, windows1252::shownAsUtf8(c, utf8));
  }
}

static void putRepeated(const char* piece, std::size_t times) {
  while (times-- > 0) put(standardOutput, piece);
}

static std::size_t textLength(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

static void drawBox(const char* text, const char* caption, UINT style) {
  const char* marker = iconMarker(style);
  const std::size_t iconColumns = marker != nullptr ? 5 : 0;  // marker and two blanks
  const std::size_t limit = widestContent();
  const std::size_t columns = limit != 0 ? limit - iconColumns : wrapColumns;
  std::size_t captionColumns = textLength(caption);
  const bool captionCut = limit != 0 && captionColumns + 2 > limit;
  if (captionCut) captionColumns = limit - 3;  // and "…"

  std::size_t widest = 0;
  forEachLine(text, columns, [&](const char*, std::size_t length) {
    if (length > widest) widest = length;
  });
  std::size_t content = iconColumns + widest;
  const std::size_t captionSpace = captionColumns + (captionCut ? 1 : 0) + 2;
  if (content < captionSpace) content = captionSpace;
  if (content < 6) content = 6;  // "[ OK ]"
  const std::size_t inner = content + 4;

  put(standardOutput, "┌─ ");
  putDisplayed(caption, captionColumns);
  if (captionCut) put(standardOutput, "…");
  put(standardOutput, ' ');
  putRepeated("─", inner - 1 - captionSpace);
  put(standardOutput, "┐\n│");
  putRepeated(" ", inner);
  put(standardOutput, "│\n");

  bool first = true;
  forEachLine(text, columns, [&](const char* line, std::size_t length) {
    put(standardOutput, "│  ");
    if (marker != nullptr) {
      put(standardOutput, first ? marker : "   ");
      put(standardOutput, "  ");
    }
    putDisplayed(line, length);
    putRepeated(" ", content - iconColumns - length + 2);
    put(standardOutput, "│\n");
    first = false;
  });

  put(standardOutput, "│");
  putRepeated(" ", inner);
  put(standardOutput, "│\n│");
  putRepeated(" ", (inner - 6) / 2);
  put(standardOutput, "[ OK ]");
  putRepeated(" ", inner - 6 - (inner - 6) / 2);
  put(standardOutput, "│\n└");
  putRepeated("─", inner);
  put(standardOutput, "┘\n");
}

// Waits for a line on standard input, or for its end.
static void waitForDismissal() {
  if (isatty(0)) put(standardOutput, "Press Enter to close the box.\n");
  flush(standardOutput);
  char c;
  for (;;) {
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  traceCall("MessageBoxA");
  tracePointer("hWnd", hWnd);
  traceText("lpText", lpText);
  traceText("lpCaption", lpCaption);
  traceNamed("uType", uType, messageBoxStyles);
  traceEnd();

  // Windows shows "Error" when no caption is given.
  drawBox(lpText != nullptr ? lpText : "", lpCaption != nullptr ? lpCaption : "Error", uType);
  waitForDismissal();

  traceResultNamed(IDOK, messageBoxAnswers);
  return IDOK;
}
