// The Linux stand-ins themselves: wsprintfA's documented behaviour, lstrlenA,
// and how MessageBoxA draws a box and waits for it to be dismissed.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/trace_names.h"
#include "tests/support/case_names.h"

namespace {

struct FormatCase {
  const char* format;
  const char* first;
  const char* second;
  std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << '"' << c.format << '"';
}

const FormatCase formatCases[] = {
    {"plain text", nullptr, nullptr, "plain text"},
    {"[%s]", "x", nullptr, "[x]"},
    {"%s%s", "ab", "cd", "abcd"},
    {"El valor de [%s] es:  ''%s''", "ProductId", "", "El valor de [ProductId] es:  ''''"},
    {"line\r\nnext \xF3\xFA\xCB", nullptr, nullptr, "line\r\nnext \xF3\xFA\xCB"},
    {"100%% %s", "sure", nullptr, "100% sure"},
    // Conversions other than %s and %% stay as text and consume no argument.
    {"%d and %s", "the text", nullptr, "%d and the text"},
    {"%-5s|%s", "a", nullptr, "%-5s|a"},
    {"%x%c%u%s", "z", nullptr, "%x%c%uz"},
    {"ends in %", nullptr, nullptr, "ends in %"},
    // A null text prints as Windows prints it.
    {"<%s>", nullptr, nullptr, "<(null)>"},
};

class Wsprintf : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Wsprintf, FormatsAsDocumented) {
  const FormatCase& c = GetParam();
  char out[64];
  std::memset(out, '#', sizeof out);
  int written = wsprintfA(out, c.format, c.first, c.second);
  EXPECT_EQ(std::string(out), c.expected);
  EXPECT_EQ(written, static_cast<int>(c.expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Formats, Wsprintf, ::testing::ValuesIn(formatCases));

TEST(WsprintfLimit, WritesAtMost1024BytesWithTheNul) {
  std::string longText(2000, 'x');
  std::vector<char> out(1100, '#');
  int written = wsprintfA(out.data(), "ab%s", longText.c_str());
  EXPECT_EQ(written, 1023);
  EXPECT_EQ(out[1023], '\0');
  EXPECT_EQ(std::string(out.data(), 2), "ab");
  for (std::size_t i = 1024; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << "byte " << i;
}

TEST(WsprintfLimit, AnOutputOfExactly1023CharactersIsWhole) {
  std::string text(1023, 'y');
  std::vector<char> out(1024, '#');
  EXPECT_EQ(wsprintfA(out.data(), "%s", text.c_str()), 1023);
  EXPECT_EQ(std::string(out.data()), text);
}

// A page that can be read, followed by one that cannot: a text placed at the
// very end of the first page proves that nothing reads past its NUL.
struct GuardedPage {
  char* base;
  std::size_t size;
  GuardedPage() {
    size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    base = static_cast<char*>(
        mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base + size, size, PROT_NONE);
  }
  ~GuardedPage() { munmap(base, 2 * size); }
  const char* atEnd(const char* text) {
    std::size_t n = std::strlen(text) + 1;
    return static_cast<const char*>(std::memcpy(base + size - n, text, n));
  }
};

TEST(WsprintfBounds, NeverReadsPastTheNulOfTheFormatOrAnArgument) {
  GuardedPage formatPage, argumentPage;
  const char* format = formatPage.atEnd("[%s] %");
  const char* argument = argumentPage.atEnd("end of page");
  char out[64];
  EXPECT_EQ(wsprintfA(out, format, argument), 15);
  EXPECT_STREQ(out, "[end of page] %");
}

TEST(Lstrlen, CountsTheBytesBeforeTheFirstNul) {
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA("Esta frase tiene 38 bytes de longitud"), 37);
  EXPECT_EQ(lstrlenA("N\xFAmero\0 1"), 6);
}

// Runs MessageBoxA with standard output sent to a file and standard input
// holding `input` (then its end); returns what was drawn, and what the box
// left of its input.
struct BoxRun {
  std::string drawn;
  int answer;
  std::string inputLeft;
};

std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

BoxRun showBox(const char* text, const char* caption, UINT style, const std::string& input = "") {
  int savedOut = dup(1), savedIn = dup(0);
  int drawing = memfd_create("box", 0);
  int feed[2];
  EXPECT_EQ(pipe(feed), 0);
  EXPECT_EQ(write(feed[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(feed[1]);
  dup2(drawing, 1);
  dup2(feed[0], 0);

  int answer = MessageBoxA(nullptr, text, caption, style);

  dup2(savedOut, 1);
  dup2(savedIn, 0);
  close(savedOut);
  close(savedIn);
  const std::string inputLeft = readAll(feed[0]);
  close(feed[0]);
  lseek(drawing, 0, SEEK_SET);
  const std::string drawn = readAll(drawing);
  close(drawing);
  return BoxRun{drawn, answer, inputLeft};
}

TEST(MessageBox, DrawsCaptionIconTextAndOkButton) {
  auto run = showBox("Instrucciones MMX no soportadas.", "Resultado CPUID", MB_OK | MB_ICONERROR);
  EXPECT_EQ(run.answer, IDOK);
  EXPECT_EQ(run.drawn,
            "┌─ Resultado CPUID ───────────────────────┐\n"
            "│                                         │\n"
            "│  (X)  Instrucciones MMX no soportadas.  │\n"
            "│                                         │\n"
            "│                 [ OK ]                  │\n"
            "└─────────────────────────────────────────┘\n");
}

TEST(MessageBox, MarksEachIconKind) {
  struct {
    UINT style;
    const char* line;
  } kinds[] = {{0x00, "│  un texto  │"},
               {0x10, "│  (X)  un texto  │"},
               {0x30, "│  /!\\  un texto  │"},
               {0x40, "│  (i)  un texto  │"}};
  for (const auto& kind : kinds) {
    auto run = showBox("un texto", "c", kind.style);
    EXPECT_NE(run.drawn.find(std::string(kind.line) + "\n"), std::string::npos)
        << "style " << kind.style << " drew:\n"
        << run.drawn;
  }
}

TEST(MessageBox, BreaksLinesAtCrLfAndConvertsWindows1252) {
  auto run = showBox("Origen :  ''x''\r\nDestino:\n\x80 \xF3\xFA\xCB", "DESPU\xCBS", MB_OK);
  EXPECT_NE(run.drawn.find("┌─ DESPUËS ─"), std::string::npos) << run.drawn;
  EXPECT_NE(run.drawn.find("│  Origen :  ''x''  │\n"), std::string::npos) << run.drawn;
  EXPECT_NE(run.drawn.find("│  Destino:         │\n"), std::string::npos) << run.drawn;
  EXPECT_NE(run.drawn.find("│  € óúË            │\n"), std::string::npos) << run.drawn;
}

// A control character or a byte the code page leaves undefined is shown as
// U+FFFD, so that no text can send the terminal a control sequence; a tab
// is a blank.
TEST(MessageBox, ShowsControlsAndUndefinedBytesAsReplacements) {
  auto run = showBox(
      "a\x1B[2Jb\x81"
      "c\x90"
      "d\x7F"
      "e\tf",
      "c", MB_OK);
  EXPECT_NE(run.drawn.find("│  a\xEF\xBF\xBD[2Jb\xEF\xBF\xBD"
                           "c\xEF\xBF\xBD"
                           "d\xEF\xBF\xBD"
                           "e f  │\n"),
            std::string::npos)
      << run.drawn;
}

TEST(MessageBox, WrapsALongLineAtABlank) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "palabra ";
  auto run = showBox(text.c_str(), "c", MB_OK);
  // 160 characters become lines of at most 64 columns, each in the box.
  EXPECT_NE(
      run.drawn.find("│  palabra palabra palabra palabra palabra palabra palabra palabra  │\n"),
      std::string::npos)
      << run.drawn;
  EXPECT_EQ(
      run.drawn.find("palabra palabra palabra palabra palabra palabra palabra palabra palabra"),
      std::string::npos);
}

// On a terminal the box fits the terminal's width: its text is wrapped (and
// a caption too long cut short) so that no line is wider than the terminal.
struct TerminalCase {
  const char* label;
  unsigned short columns;
  std::string caption;
  UINT style;
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.label;
}

// Columns a line of UTF-8 takes: one per character (the box and the texts
// drawn here hold no wide characters).
std::size_t columnsOf(const std::string& line) {
  std::size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

// Draws the box on a terminal of the given width; returns its lines.
std::vector<std::string> drawnOnTerminal(const TerminalCase& c, const std::string& text) {
  int terminal = -1, side = -1;
  winsize size{};
  size.ws_col = c.columns;
  size.ws_row = 50;
  EXPECT_EQ(openpty(&terminal, &side, nullptr, nullptr, &size), 0);
  termios raw;
  tcgetattr(side, &raw);
  cfmakeraw(&raw);  // no CR added before each LF
  tcsetattr(side, TCSANOW, &raw);
  int savedOut = dup(1), savedIn = dup(0);
  int noInput = open("/dev/null", O_RDONLY);
  dup2(side, 1);
  dup2(noInput, 0);
  MessageBoxA(nullptr, text.c_str(), c.caption.c_str(), c.style);
  dup2(savedOut, 1);
  dup2(savedIn, 0);
  close(savedOut);
  close(savedIn);
  close(noInput);
  close(side);
  const std::string drawn = readAll(terminal);
  close(terminal);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = drawn.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(drawn.substr(at, end - at));
  return lines;
}

class OnATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(OnATerminal, TheBoxFitsTheTerminalsWidth) {
  const TerminalCase& c = GetParam();
  std::string text;
  for (int i = 0; i < 30; ++i) text += "palabra ";
  text += "\r\n" + std::string(150, 'x');  // a word longer than any line: cut hard
  const auto lines = drawnOnTerminal(c, text);
  ASSERT_GT(lines.size(), 6u);
  std::size_t widest = 0, words = 0, xs = 0;
  for (const std::string& line : lines) {
    EXPECT_LE(columnsOf(line), c.columns) << line;
    widest = std::max(widest, columnsOf(line));
    for (std::size_t at = 0; (at = line.find("palabra", at)) != std::string::npos; at += 7) ++words;
    xs += std::count(line.begin(), line.end(), 'x');
  }
  EXPECT_EQ(words, 30u) << "every word is drawn";
  EXPECT_EQ(xs, 150u);
  EXPECT_EQ(widest, c.columns) << "the long word is cut where the terminal ends";
  const std::string top = lines.front();
  if (columnsOf(c.caption) + 8 > c.columns)
    EXPECT_NE(top.find("…"), std::string::npos) << top;
  else
    EXPECT_NE(top.find(c.caption), std::string::npos) << top;
}

INSTANTIATE_TEST_SUITE_P(
    Widths, OnATerminal,
    ::testing::Values(TerminalCase{"narrow", 40, "Resultado", MB_ICONINFORMATION},
                      TerminalCase{"wide", 120, "Resultado", MB_OK},
                      TerminalCase{"eighty_with_icon", 80, "Resultado", MB_ICONERROR},
                      TerminalCase{"caption_too_long", 30, std::string(40, 'C'), MB_OK}),
    caseName);

TEST(MessageBox, OffATerminalTextIsWrappedAt64Columns) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "palabra ";
  auto run = showBox(text.c_str(), "c", MB_OK);
  std::size_t widest = 0;
  for (std::size_t at = 0, end; (end = run.drawn.find('\n', at)) != std::string::npos; at = end + 1)
    widest = std::max(widest, columnsOf(run.drawn.substr(at, end - at)));
  EXPECT_EQ(widest, 63u + 6) << run.drawn;  // 8 words and 7 blanks, and the frame
}

TEST(MessageBox, ANullCaptionReadsError) {
  auto run = showBox("t", nullptr, MB_OK);
  EXPECT_EQ(run.drawn.rfind("┌─ Error ─", 0), 0u) << run.drawn;
}

// Enter presses OK: a box takes its input up to the first line end and
// leaves the rest to the next box; the end of input closes it as well.
TEST(MessageBox, TakesOneLineOfInputAndLeavesTheRest) {
  struct {
    const char* input;
    const char* left;
  } cases[] = {{"\n", ""},
               {"", ""},
               {"\n\n", "\n"},
               {"some words and Enter\nthe next box's line\n", "the next box's line\n"},
               {"words without a line end", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(showBox("t", "c", MB_OK, c.input).inputLeft, c.left) << "input: " << c.input;
}

// The trace's names for constants: a flag word part by part, the combined
// rights before the single ones (overlapping ones each by its own name), and
// whatever no name covers left as a number.
struct NameCase {
  const char* label;
  std::uint64_t value;
  const NameTable* table;
  const char* named;  // "" when no name applies
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class TraceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(TraceNames, NameTheConstantsAsWindowsDoes) {
  const NameCase& c = GetParam();
  char text[160];
  const std::size_t length = nameOf(c.value, *c.table, text, sizeof text);
  EXPECT_EQ(std::string(text), c.named);
  EXPECT_EQ(length, std::strlen(c.named));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TraceNames,
    ::testing::Values(
        NameCase{"no_icon", 0x0, &messageBoxStyles, "MB_OK"},
        NameCase{"information", 0x40, &messageBoxStyles, "MB_OK|MB_ICONINFORMATION"},
        NameCase{"warning", 0x30, &messageBoxStyles, "MB_OK|MB_ICONWARNING"},
        NameCase{"error", 0x10, &messageBoxStyles, "MB_OK|MB_ICONERROR"},
        NameCase{"unnamed_button", 0x41, &messageBoxStyles, "MB_ICONINFORMATION|0x1"},
        NameCase{"all_access_and_synchronize", 0x1F003F, &registryAccess,
                 "KEY_ALL_ACCESS|SYNCHRONIZE"},
        NameCase{"read", 0x20019, &registryAccess, "KEY_READ"},
        NameCase{"two_rights", 0x3, &registryAccess, "KEY_QUERY_VALUE|KEY_SET_VALUE"},
        // Combined rights share the standard bits: each one a mask holds
        // is named, as a Windows programmer writes the mask.
        NameCase{"read_and_write", 0x2001F, &registryAccess, "KEY_READ|KEY_WRITE"},
        NameCase{"write_and_a_right_of_read", 0x20007, &registryAccess,
                 "KEY_WRITE|KEY_QUERY_VALUE"},
        NameCase{"read_and_a_right_of_write", 0x2001B, &registryAccess, "KEY_READ|KEY_SET_VALUE"},
        NameCase{"machine_hive", 0x4, &registrySetFlags, "SHREGSET_HKLM"},
        NameCase{"default_set", 0x6, &registrySetFlags, "SHREGSET_DEFAULT"},
        NameCase{"delete_machine", 0x10, &registryDeleteFlags, "SHREGDEL_HKLM"},
        NameCase{"text_type", 1, &registryTypes, "REG_SZ"},
        NameCase{"number_type", 4, &registryTypes, "REG_DWORD"},
        NameCase{"unknown_type", 99, &registryTypes, ""},
        NameCase{"broken_hive", 1009, &errorCodes, "ERROR_BADDB"},
        NameCase{"success", 0, &errorCodes, "ERROR_SUCCESS"},
        NameCase{"unknown_code", 4321, &errorCodes, ""},
        NameCase{"set_text", 0xC, &windowMessages, "WM_SETTEXT"},
        NameCase{"replace_selection", 0xC2, &windowMessages, "EM_REPLACESEL"},
        NameCase{"machine_key", 0xFFFFFFFF80000002, &predefinedKeys, "HKEY_LOCAL_MACHINE"},
        NameCase{"true", 1, &truthValues, "TRUE"}),
    caseName);

TEST(TraceNamesRoom, AShortBufferGetsAsMuchAsFitsAndItsNul) {
  char text[8];
  const std::size_t length = nameOf(0x40, messageBoxStyles, text, sizeof text);
  EXPECT_EQ(std::string(text), "MB_OK|M");
  EXPECT_EQ(length, 7u);
}

}  // namespace
