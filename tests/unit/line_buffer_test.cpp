// The line buffer and the hexadecimal rendering: the cases worth naming, one
// by one, and a long random run of every operation against a small model of
// the layout that checks every byte of the area (and around it) after each
// step, the failed ones above all.
//
// A failure never returns: it ends the program through the frame. So each
// operation runs as the body of a program (this file's WinMain), and a raise
// shows up as the unhandled-failure box followed by ExitProcess(0). The code
// handed to raiseFailure is caught on its way (the link wraps raiseFailure).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "diag/line_buffer.h"
#include "runtime/program_frame.h"
#include "tests/support/call_table.h"
#include "tests/support/case_names.h"
#include "tests/support/line_buffer_model.h"

using namespace calls;

namespace {

// WinMain takes no argument from the tests, so the operation reaches it through this variable. It
// must be set before the program is run, because WinMain calls it without checking that it holds
// anything.
std::function<void()> body;
// Set by the raiseFailure wrapper and read once the run is over. The exit code is 0 whether or not
// the operation raised, so it cannot stand in for this value.
FailureCode raisedCode = 0;

}  // namespace

// With the linker's wrap option, calls to a symbol land in its __wrap_ form and __real_ reaches
// the wrapped definition. The names hold the mangled form of raiseFailure taking an unsigned int,
// and extern "C" keeps them from being mangled again. A change to that signature changes the
// symbol, and both names must follow.
extern "C" [[noreturn]] void __real__Z12raiseFailurej(FailureCode code);
extern "C" [[noreturn]] void __wrap__Z12raiseFailurej(FailureCode code) {
  // The code has to be stored before the call below, since that call does not return.
  raisedCode = code;
  __real__Z12raiseFailurej(code);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The frame must be in place before the body runs, or a raise inside it would not end in the box
  // that runOperation expects.
  installProgramFrame();
  body();
  // Reached only when the body returns. This call alone in the recording is how a completed
  // operation looks.
  ExitProcess(0);
}

namespace {

// Zero doubles as "nothing raised", so runOperation could not tell a failure with code 0 from
// success.
constexpr FailureCode none = 0;

// Runs the operation as a program; answers the failure code it raised, or
// `none` when it completed.
FailureCode runOperation(std::function<void()> operation) {
  // The recording and the raised code outlive a run, so both are cleared first. Otherwise a test
  // that runs several operations would see the calls or the code of an earlier one.
  recording::reset();
  raisedCode = none;
  body = std::move(operation);
  auto run = recording::runProgram();
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  // The recorded calls must agree with the caught code. A completed operation shows no box, and a
  // raised one shows exactly one box before the exit.
  if (raisedCode == none) {
    EXPECT_TRUE(sameCalls(recording::calls(), {exitProcess(0)}));
  } else {
    EXPECT_TRUE(sameCalls(
        recording::calls(),
        {messageBox("Unhandled exception error.", "TOV Exception Handler", 0x30), exitProcess(0)}));
  }
  return raisedCode;
}

// An arena with room on both sides of every buffer laid in it; the tests
// compare all of it, so a write anywhere outside a buffer is seen.
constexpr std::size_t arenaSize = 5200;
// The largest area laid is 5000 bytes at margin + 3, which ends at 5067. That leaves 64 bytes or
// more before it and 133 after it to reveal stray writes.
constexpr std::size_t margin = 64;
// The alignment and a margin of 64 put arena + margin on a multiple of 16, so a case's offset
// alone decides how the area is aligned.
alignas(16) unsigned char arena[arenaSize];
// Not zero, so that a stray NUL or a cleared header byte shows up as a change.
constexpr unsigned char untouched = 0xA5;

// Copies the bytes instead of casting the pointer, so neither the alignment of the address nor the
// type of the array matters.
std::uint32_t word(const unsigned char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}
void putWord(unsigned char* at, std::uint32_t value) {
  std::memcpy(at, &value, 4);
}

// Lays a buffer by hand (not with initLineBuffer) at arena[margin + 8] with
// the given capacity and content; the bytes after its NUL stay as they were.
char* handMadeBuffer(std::uint32_t capacity, const std::string& content) {
  // The whole arena is repainted, so each call discards the buffer laid before it, and tests can
  // expect the fill value everywhere past the NUL.
  std::memset(arena, untouched, sizeof arena);
  unsigned char* header = arena + margin;
  // The layout is a capacity word, a length word, then the characters and their NUL. Callers get
  // the address of the characters, with the length 4 bytes before it and the capacity 8 before.
  // Nothing here checks that the content fits the capacity, so callers must see to it.
  putWord(header, capacity);
  putWord(header + 4, static_cast<std::uint32_t>(content.size()));
  std::memcpy(header + 8, content.data(), content.size());
  header[8 + content.size()] = 0;
  return reinterpret_cast<char*>(header + 8);
}

// A constant text with its header, with a capacity that may lie: operations
// must read only its length.
struct SourceText {
  // Room for the two header words and at most 127 characters with their NUL. sourceText does not
  // check this; the longest content used here is 100 characters.
  alignas(4) unsigned char bytes[8 + 128];
  // The pointer leads into this object, so the object must stay alive and in place until the
  // operation has run.
  const char* text() const { return reinterpret_cast<const char*>(bytes + 8); }
};
SourceText sourceText(const std::string& content, std::uint32_t capacity) {
  SourceText s{};
  putWord(s.bytes, capacity);
  putWord(s.bytes + 4, static_cast<std::uint32_t>(content.size()));
  std::memcpy(s.bytes + 8, content.data(), content.size());
  s.bytes[8 + content.size()] = 0;
  return s;
}

// Takes the length from the header and does not look for a NUL, so tests that care about the NUL
// check it separately.
std::string textOf(const char* text) {
  return std::string(text, word(reinterpret_cast<const unsigned char*>(text) - 4));
}
std::uint32_t capacityOf(const char* text) {
  return word(reinterpret_cast<const unsigned char*>(text) - 8);
}

// --- initLineBuffer -------------------------------------------------------

struct InitCase {
  // Counts everything in the area: the alignment gap, the 8 header bytes, the characters and the
  // NUL.
  std::uint32_t size;
  std::size_t offset;  // of the area from a multiple of 16
  FailureCode raised;
  // Characters without the NUL, or size - gap - 9: 16 bytes at offset 1 lose 3 to the gap and
  // leave 4. Not checked when the case raises.
  std::uint32_t capacity;
};

// GoogleTest finds this overload through the namespace of the type and uses it to print the
// parameter in place of its raw bytes.
void PrintTo(const InitCase& c, std::ostream* os) {
  *os << c.size << " bytes at +" << c.offset;
}

class InitLineBuffer : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitLineBuffer, FillsTheAreaExactlyOrRaisesOutOfRange) {
  const InitCase& c = GetParam();
  std::memset(arena, untouched, sizeof arena);
  unsigned char* area = arena + margin + c.offset;
  char* text = nullptr;

  // text is captured by reference so that the result is still there after the run. It stays null
  // when the call raises.
  EXPECT_EQ(runOperation([&] { text = initLineBuffer(c.size, area); }), c.raised);

  // Bytes to the next multiple of 4. The outer remainder turns a gap of 4 into 0 for an aligned
  // area; offset 1 gives 3 and offset 3 gives 1.
  const std::size_t gap = (4 - c.offset % 4) % 4;
  for (std::size_t i = 0; i < sizeof arena; ++i) {
    unsigned char* at = arena + i;
    // A successful call may write 12 bytes: the two header words and the first four characters.
    // After a failure this is false for each byte, so the whole arena must be unchanged.
    const bool header = c.raised == none && at >= area + gap && at < area + gap + 12;
    if (!header) {
      ASSERT_EQ(*at, untouched) << "byte " << i << " written";
    }
  }
  if (c.raised != none) return;
  ASSERT_EQ(text, reinterpret_cast<char*>(area + gap + 8));
  EXPECT_EQ(capacityOf(text), c.capacity);
  EXPECT_EQ(textOf(text), "");
  // textOf is empty for a length of 0 whatever the characters hold, so the four zero bytes behind
  // it are checked directly.
  EXPECT_EQ(std::string(text, 4), std::string(4, '\0'));
  // Gap, header, capacity characters and the NUL fill the area exactly.
  EXPECT_EQ(gap + 8 + c.capacity + 1, c.size);
}

// The limit lies on the size itself: 15 bytes raise even when aligned, although a gap of 0 would
// leave 6 characters. From 16 bytes on, the worst gap of 3 still leaves 4.
INSTANTIATE_TEST_SUITE_P(
    AreaSizes, InitLineBuffer,
    ::testing::Values(InitCase{0, 0, OutOfRange, 0}, InitCase{15, 0, OutOfRange, 0},
                      InitCase{15, 1, OutOfRange, 0}, InitCase{16, 0, none, 7},
                      InitCase{16, 1, none, 4}, InitCase{16, 2, none, 5}, InitCase{16, 3, none, 6},
                      InitCase{5000, 0, none, 4991}, InitCase{5000, 3, none, 4990},
                      InitCase{5000, 2, none, 4989}, InitCase{5000, 1, none, 4988},
                      InitCase{29, 4, none, 20}));

// --- appendText ------------------------------------------------------------

struct AppendCase {
  const char* name;
  std::uint32_t capacity;
  std::string content;
  std::string source;
  // Chooses between the two argument orders of appendText, which differ in which pointer is const.
  bool destinationFirst;
  FailureCode raised;
};

void PrintTo(const AppendCase& c, std::ostream* os) {
  *os << c.name;
}

class AppendText : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendText, AppendsWithItsNulOrLeavesEverythingAsItWas) {
  const AppendCase& c = GetParam();
  char* destination = handMadeBuffer(c.capacity, c.content);
  // The source's capacity word is nonsense on purpose: only its length counts.
  SourceText source = sourceText(c.source, 1);
  std::array<unsigned char, arenaSize> before;
  // Taken after the buffer is laid and before the operation, so a failed append can be compared
  // with the exact earlier state, header included.
  std::memcpy(before.data(), arena, arenaSize);

  EXPECT_EQ(runOperation([&] {
              if (c.destinationFirst)
                appendText(destination, source.text());
              else
                appendText(source.text(), destination);
            }),
            c.raised);

  // An append is all or nothing: on overflow it may not copy the part that fits, nor change the
  // length.
  if (c.raised != none) {
    EXPECT_EQ(std::memcmp(before.data(), arena, arenaSize), 0) << "a failed append wrote";
    return;
  }
  EXPECT_EQ(textOf(destination), c.content + c.source);
  // The NUL lies beyond the length, so the comparison through textOf does not cover it.
  EXPECT_EQ(destination[c.content.size() + c.source.size()], '\0');
  EXPECT_EQ(capacityOf(destination), c.capacity);
  // Nothing after the new NUL was touched.
  const std::size_t end = margin + 8 + c.content.size() + c.source.size() + 1;
  for (std::size_t i = end; i < arenaSize; ++i) ASSERT_EQ(arena[i], untouched) << "byte " << i;
}

// Capacity counts characters without the NUL: 4 + 3 fill a capacity of 7 exactly, while 4 + 4
// raise. A destination given first must meet the same limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendText,
    ::testing::Values(AppendCase{"into_empty", 10, "", "abc", false, none},
                      AppendCase{"after_content", 10, "ab", "cde", false, none},
                      AppendCase{"exactly_to_capacity", 7, "abcd", "efg", false, none},
                      AppendCase{"one_over_capacity", 7, "abcd", "efgh", false, Overflow},
                      AppendCase{"far_over_capacity", 4, "", std::string(100, 'x'), false,
                                 Overflow},
                      AppendCase{"empty_source", 4, "abcd", "", false, none},
                      AppendCase{"empty_into_empty", 4, "", "", false, none},
                      AppendCase{"windows_1252_bytes", 20, "N", "\xFAmero \xCB\r\n", false, none},
                      AppendCase{"destination_first", 10, "ab", "cde", true, none},
                      AppendCase{"destination_first_exactly", 5, "ab", "cde", true, none},
                      AppendCase{"destination_first_over", 4, "ab", "cde", true, Overflow}),
    caseName);

TEST(AppendTextNul, AnEmptyAppendRewritesTheNul) {
  char* destination = handMadeBuffer(10, "abc");
  destination[3] = 'X';  // a damaged NUL
  SourceText empty = sourceText("", 0);
  // There are no characters to copy, yet index 3 must become NUL again while the length stays 3.
  EXPECT_EQ(runOperation([&] { appendText(empty.text(), destination); }), none);
  EXPECT_EQ(destination[3], '\0');
  EXPECT_EQ(textOf(destination), "abc");
}

// A text appended to itself is its own source and overlaps its destination.
// Found by the line buffer fuzz target: the copy front to back put the first
// character where the NUL belonged.
TEST(AppendTextToItself, GivesTheTextTwiceWithItsNulOrRaisesOverflow) {
  // The casts in the calls choose the order. Two plain char* arguments would match both overloads
  // equally well, and the call would not compile.
  for (const bool destinationFirst : {false, true}) {
    char* text = handMadeBuffer(10, "abcd");
    EXPECT_EQ(runOperation([&] {
                if (destinationFirst)
                  appendText(text, static_cast<const char*>(text));
                else
                  appendText(static_cast<const char*>(text), text);
              }),
              none);
    EXPECT_EQ(textOf(text), "abcdabcd");
    EXPECT_EQ(text[8], '\0');
    // The bytes in use are the 8 of the header, 8 characters and the NUL, so the untouched part
    // starts 9 bytes after the start of the text.
    for (std::size_t i = margin + 8 + 9; i < arenaSize; ++i)
      ASSERT_EQ(arena[i], untouched) << "byte " << i;

    // The same text with room for only 7 characters: 4 + 4 is one too many, and the text must
    // survive although it is both source and destination.
    text = handMadeBuffer(7, "abcd");
    std::array<unsigned char, arenaSize> before;
    std::memcpy(before.data(), arena, arenaSize);
    EXPECT_EQ(runOperation([&] { appendText(static_cast<const char*>(text), text); }), Overflow);
    EXPECT_EQ(std::memcmp(before.data(), arena, arenaSize), 0);
  }
}

TEST(AppendTextNull, ANullArgumentRaisesNullPointerAndWritesNothing) {
  char* destination = handMadeBuffer(10, "abc");
  SourceText source = sourceText("de", 2);
  std::array<unsigned char, arenaSize> before;
  std::memcpy(before.data(), arena, arenaSize);
  // Each position is null once in each argument order, and appendHex64 has its one pointer null.
  // The casts are needed because a bare nullptr converts to either pointer type and would not
  // settle the overload.
  const std::function<void()> calls[] = {
      [&] { appendText(static_cast<const char*>(nullptr), destination); },
      [&] { appendText(source.text(), static_cast<char*>(nullptr)); },
      [&] { appendText(destination, static_cast<const char*>(nullptr)); },
      [&] { appendText(static_cast<char*>(nullptr), source.text()); },
      [&] { appendHex64(1, nullptr); },
  };
  // One snapshot serves all the calls, since none of them may change the arena.
  for (const auto& call : calls) {
    EXPECT_EQ(runOperation(call), NullPointer);
    EXPECT_EQ(std::memcmp(before.data(), arena, arenaSize), 0);
  }
}

// --- hexadecimal -----------------------------------------------------------

struct HexCase {
  std::uint64_t value;
  const char* digits;
};

void PrintTo(const HexCase& c, std::ostream* os) {
  *os << c.digits;
}

class AppendHex64 : public ::testing::TestWithParam<HexCase> {};

// The number goes after the existing text: 7 characters and 19 more make 26, within the capacity
// of 40.
TEST_P(AppendHex64, AddsNineteenCharacters) {
  char* destination = handMadeBuffer(40, "num1 = ");
  EXPECT_EQ(runOperation([&] { appendHex64(GetParam().value, destination); }), none);
  EXPECT_EQ(textOf(destination), std::string("num1 = ") + GetParam().digits);
}

// Leading zeros are kept, so 0x11 still gives sixteen digits in four groups, and letters are upper
// case.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, AppendHex64,
                         ::testing::Values(HexCase{0x1011010111001011, "1011_0101_1100_1011"},
                                           HexCase{0, "0000_0000_0000_0000"},
                                           HexCase{0x11, "0000_0000_0000_0011"},
                                           HexCase{0x1122334455667788, "1122_3344_5566_7788"},
                                           HexCase{0x00000000AAC2EF24, "0000_0000_AAC2_EF24"},
                                           HexCase{0xFFFFFFFFFFFFFFFF, "FFFF_FFFF_FFFF_FFFF"},
                                           HexCase{0xABCDEF0123456789, "ABCD_EF01_2345_6789"}));

TEST(AppendHex64Room, NineteenCharactersOfRoomSucceedAndEighteenRaiseOverflow) {
  // Sixteen digits and three underscores make 19. With "abc" already there, 22 is an exact fit,
  // and the capacity of 21 further down is one short.
  char* destination = handMadeBuffer(19 + 3, "abc");
  EXPECT_EQ(runOperation([&] { appendHex64(0x1122334455667788, destination); }), none);
  EXPECT_EQ(textOf(destination), "abc1122_3344_5566_7788");

  destination = handMadeBuffer(18 + 3, "abc");
  std::array<unsigned char, arenaSize> before;
  std::memcpy(before.data(), arena, arenaSize);
  // The number must not be cut to the room left: even 18 free characters receive none of it.
  EXPECT_EQ(runOperation([&] { appendHex64(0x1122334455667788, destination); }), Overflow);
  EXPECT_EQ(std::memcmp(before.data(), arena, arenaSize), 0);
}

struct FormatCase {
  std::uint32_t capacity;
  char fill;
  // The magnitude is the least number of characters in the result. A positive width puts the fill
  // before the digits, a negative one after them.
  std::int32_t width;
  FailureCode raised;
  // Null for the cases that raise, so it may be read only once those have been sorted out.
  const char* result;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << "width " << c.width << " into capacity " << c.capacity;
}

class FormatHex64 : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatHex64, PadsToTheWidthOnTheSideItsSignSays) {
  const FormatCase& c = GetParam();
  // Earlier content, longer than any result: formatting replaces it.
  const std::string earlier(c.capacity < 30 ? c.capacity : 30, 'q');
  // The earlier text is cut to the capacity so that the buffer laid here is itself valid.
  char* destination = handMadeBuffer(c.capacity, earlier);
  std::array<unsigned char, arenaSize> before;
  std::memcpy(before.data(), arena, arenaSize);

  EXPECT_EQ(runOperation([&] { formatHex64(destination, c.fill, c.width, 0x1122334455667788); }),
            c.raised);

  if (c.raised != none) {
    // Although formatting replaces the content, a failure must leave the old text and its length
    // in place.
    EXPECT_EQ(std::memcmp(before.data(), arena, arenaSize), 0);
    return;
  }
  // Built only after the return above, because a std::string may not be made from a null pointer.
  const std::string result = c.result;
  EXPECT_EQ(textOf(destination), result);
  // With a result of 22 characters the NUL goes to index 22, and the old characters at 23 to 29
  // must remain.
  EXPECT_EQ(destination[result.size()], '\0');
  // Past the new NUL the old content is left alone.
  for (std::size_t i = result.size() + 1; i < earlier.size(); ++i) EXPECT_EQ(destination[i], 'q');
}

// Width 22 exceeds the 19 characters by 3, hence three fills; widths of 19 or less add none and
// cut nothing. Width 21 does not fit a capacity of 20 on either side. INT32_MIN is there because
// its magnitude, 2147483648, does not fit a signed 32-bit integer, and it must still end in
// Overflow.
INSTANTIATE_TEST_SUITE_P(FillAndWidth, FormatHex64,
                         ::testing::Values(FormatCase{40, 'Z', 22, none, "ZZZ1122_3344_5566_7788"},
                                           FormatCase{40, 'Z', -22, none, "1122_3344_5566_7788ZZZ"},
                                           FormatCase{40, 'Z', 10, none, "1122_3344_5566_7788"},
                                           FormatCase{40, 'Z', -10, none, "1122_3344_5566_7788"},
                                           FormatCase{40, 'Z', 0, none, "1122_3344_5566_7788"},
                                           FormatCase{40, 'Z', 19, none, "1122_3344_5566_7788"},
                                           FormatCase{40, 'Z', 20, none, "Z1122_3344_5566_7788"},
                                           FormatCase{40, 'Z', -20, none, "1122_3344_5566_7788Z"},
                                           FormatCase{20, 'Z', 21, Overflow, nullptr},
                                           FormatCase{20, 'Z', -21, Overflow, nullptr},
                                           FormatCase{20, 'Z', 20, none, "Z1122_3344_5566_7788"},
                                           FormatCase{19, '0', 0, none, "1122_3344_5566_7788"},
                                           FormatCase{18, '0', 0, Overflow, nullptr},
                                           FormatCase{40, 'Z', INT32_MIN, Overflow, nullptr},
                                           FormatCase{40, 'Z', INT32_MAX, Overflow, nullptr}));

TEST(HexUnderscores, WhenClearTheDigitsStandAloneAndAppendHex64AddsSixteen) {
  // This is a global that the other tests expect to be 1. The results are therefore kept in
  // locals, the flag is put back, and only then are they compared.
  hexUnderscores = 0;
  char* destination = handMadeBuffer(40, "x");
  FailureCode first = runOperation([&] { appendHex64(0x1122334455667788, destination); });
  std::string appended = textOf(destination);
  destination = handMadeBuffer(40, "");
  // Without underscores the number is 16 characters, so a width of 18 adds two dots.
  FailureCode second = runOperation([&] { formatHex64(destination, '.', 18, 0xAB); });
  std::string formatted = textOf(destination);
  hexUnderscores = 1;

  EXPECT_EQ(first, none);
  EXPECT_EQ(appended, "x1122334455667788");
  EXPECT_EQ(second, none);
  EXPECT_EQ(formatted, "..00000000000000AB");
}

// The emitters are called directly, outside runOperation. They write at the start of the same
// array each time, and the '#' after the expected characters shows that no NUL or further
// character was written.
TEST(Emitters, WriteOnlyTheirCharactersAndReturnTheAdvancedCursor) {
  char out[32];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(emitHexByte(0x0F, out), out + 2);
  EXPECT_EQ(std::string(out, 3), "0F#");
  EXPECT_EQ(emitHexWord(0xA0B1, out), out + 4);
  EXPECT_EQ(std::string(out, 5), "A0B1#");
  // Eight digits and the underscore between the two halves make 9; the quadword below has three
  // underscores and makes 19.
  EXPECT_EQ(emitHexDword(0x0123CDEF, out), out + 9);
  EXPECT_EQ(std::string(out, 10), "0123_CDEF#");
  EXPECT_EQ(emitHexQword(0xFEDCBA9876543210, out), out + 19);
  EXPECT_EQ(std::string(out, 20), "FEDC_BA98_7654_3210#");
  EXPECT_EQ(emitUnderscore(out), out + 1);

  hexUnderscores = 0;
  // The earlier 19 characters would still cover index 16, so the array is repainted for the '#'
  // there to mean something.
  std::memset(out, '#', sizeof out);
  char* afterUnderscore = emitUnderscore(out);
  char* afterQword = emitHexQword(0xFEDCBA9876543210, out);
  hexUnderscores = 1;
  // With the flag clear there is no underscore to write, so the cursor comes back where it was.
  EXPECT_EQ(afterUnderscore, out);
  EXPECT_EQ(afterQword, out + 16);
  EXPECT_EQ(std::string(out, 17), "FEDCBA9876543210#");
}

// --- the random run --------------------------------------------------------

TEST(RandomOperations, MatchTheModelByteForByteAfterEveryStep) {
  // The fixed seed repeats the same sequence on each run, so the step number in a failure message
  // is enough to find it again.
  std::mt19937 random(20240613);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // The model: the arena as it must be, changed by the rules of the layout.
  std::array<unsigned char, arenaSize> expectedArena;
  expectedArena.fill(untouched);
  std::memset(arena, untouched, sizeof arena);
  // The model works directly on expectedArena, so each expected change lands there while the real
  // operation changes arena. Offsets are the same in both.
  line_buffer_model::Memory model{expectedArena.data(), arenaSize};
  std::size_t failures = 0;

  for (int step = 0; step < 4000; ++step) {
    // A header offset of 0 means that no buffer has been laid yet, and the first steps must lay
    // one. A real header cannot be at 0, as areas start at the margin or later. After that, one
    // step in ten lays a new buffer, four append text, two append a number and three format one.
    const int kind = model.header == 0 ? 0 : pick(0, 9);
    FailureCode expected = none;
    std::function<void()> operation;
    std::string what;

    if (kind == 0) {
      // A new buffer somewhere in the arena, sometimes too small.
      const std::uint32_t size = static_cast<std::uint32_t>(pick(10, 90));
      const std::size_t offset = margin + static_cast<std::size_t>(pick(0, 40));
      what = "initLineBuffer(" + std::to_string(size) + ", +" + std::to_string(offset) + ")";
      expected = model.init(offset, size);
      // Captured by value, because these locals are gone by the time the operation runs, after the
      // whole if chain.
      operation = [size, offset] { initLineBuffer(size, arena + offset); };
    } else if (kind <= 4) {
      // An append of a random text, either argument order, sometimes null.
      std::string added(static_cast<std::size_t>(pick(0, 30)), ' ');
      for (char& c : added) c = static_cast<char>(pick(1, 255));
      // The closure shares ownership of the source, which must outlive this block. Its random
      // capacity has nothing to do with its length, so an operation that relied on it would drift
      // from the model.
      auto source = std::make_shared<SourceText>(
          sourceText(added, static_cast<std::uint32_t>(pick(0, 1000))));
      const bool destinationFirst = kind % 2 == 0;
      // Two values in twenty make an argument null. The model is then not called at all, since the
      // expected arena must stay as it is.
      const int nullArgument = pick(0, 19);  // 0: source, 1: destination
      char* destination = reinterpret_cast<char*>(arena + model.header + 8);
      what = "appendText of " + std::to_string(added.size()) + " characters";
      if (nullArgument <= 1)
        expected = NullPointer;
      else
        expected = model.append(added);
      operation = [=] {
        const char* from = nullArgument == 0 ? nullptr : source->text();
        char* to = nullArgument == 1 ? nullptr : destination;
        if (destinationFirst)
          appendText(to, from);
        else
          appendText(from, to);
      };
    } else if (kind <= 6) {
      // The first draw is widened to 64 bits before the shift, so its bits are kept as the upper
      // half.
      const std::uint64_t value = (std::uint64_t{random()} << 32) | random();
      const bool nullDestination = pick(0, 19) == 0;
      char* destination =
          nullDestination ? nullptr : reinterpret_cast<char*>(arena + model.header + 8);
      what = "appendHex64(" + line_buffer_model::hexOf(value, 16, true) + ")";
      // The model is told of the null as well, because it decides both the expected code and
      // whether the expected arena changes.
      expected = model.appendHex(value, nullDestination);
      operation = [=] { appendHex64(value, destination); };
    } else {
      const std::uint64_t value = (std::uint64_t{random()} << 32) | random();
      const char fill = static_cast<char>(pick(1, 255));
      // Both signs are drawn, with magnitudes below 19, where nothing is padded, and up to 45,
      // which is more than the smaller buffers hold.
      const std::int32_t width = pick(-45, 45);
      char* destination = reinterpret_cast<char*>(arena + model.header + 8);
      what = "formatHex64(width " + std::to_string(width) + ")";
      expected = model.format(fill, width, value);
      operation = [=] { formatHex64(destination, fill, width, value); };
    }

    // A mismatch stops the run here, since later steps would start from states that no longer
    // agree.
    ASSERT_EQ(runOperation(operation), expected) << "step " << step << ": " << what;
    if (expected != none) ++failures;
    for (std::size_t i = 0; i < arenaSize; ++i)
      ASSERT_EQ(arena[i], expectedArena[i])
          << "step " << step << ": " << what << " left byte " << i << " wrong"
          << (expected != none ? " (a failed operation)" : "");
  }
  // The run must have gone through the failures, not only the easy path.
  EXPECT_GT(failures, 400u);
}

}  // namespace
