// The one Windows-1252 table of the Linux side and its two forms: exact
// (every byte to UTF-8 and back, the registry's hive files) and shown (a
// message box, the viewer: control characters as U+FFFD).
#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/common/windows_1252.h"
#include "tests/support/case_names.h"

namespace {

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

struct ByteCase {
  const char* name;
  unsigned char byte;
  std::string exact;  // its UTF-8
  std::string shown;  // what a box or the viewer shows for it
};

void PrintTo(const ByteCase& c, std::ostream* os) {
  *os << c.name;
}

const ByteCase byteCases[] = {
    {"letter", 'A', "A", "A"},
    {"tab", '\t', "\t", "\t"},
    {"line_feed", '\n', "\n", replacement},
    {"escape", 0x1B, "\x1B", replacement},
    {"delete", 0x7F, "\x7F", replacement},
    {"euro_sign", 0x80, "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"single_low_quote", 0x82, "\xE2\x80\x9A", "\xE2\x80\x9A"},
    {"capital_y_diaeresis", 0x9F, "\xC5\xB8", "\xC5\xB8"},
    {"no_break_space", 0xA0, "\xC2\xA0", "\xC2\xA0"},
    {"o_acute", 0xF3, "\xC3\xB3", "\xC3\xB3"},
    {"capital_e_diaeresis", 0xCB, "\xC3\x8B", "\xC3\x8B"},
    {"y_diaeresis", 0xFF, "\xC3\xBF", "\xC3\xBF"},
    // The five bytes the code page leaves undefined: their C1 control when
    // exact, so that they come back; never sent to a terminal.
    {"undefined_81", 0x81, "\xC2\x81", replacement},
    {"undefined_8D", 0x8D, "\xC2\x8D", replacement},
    {"undefined_8F", 0x8F, "\xC2\x8F", replacement},
    {"undefined_90", 0x90, "\xC2\x90", replacement},
    {"undefined_9D", 0x9D, "\xC2\x9D", replacement},
};

class Windows1252Byte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(Windows1252Byte, ConvertsExactlyAndAsShown) {
  const ByteCase& c = GetParam();
  char utf8[3];
  EXPECT_EQ(std::string(utf8, windows1252::asUtf8(c.byte, utf8)), c.exact);
  EXPECT_EQ(std::string(utf8, windows1252::shownAsUtf8(c.byte, utf8)), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Bytes, Windows1252Byte, ::testing::ValuesIn(byteCases), caseName);

TEST(Windows1252, EveryByteComesBackFromItsCodePoint) {
  for (int b = 0; b < 256; ++b) {
    char back = 0;
    ASSERT_TRUE(windows1252::byteOf(windows1252::codePoint(static_cast<unsigned char>(b)), back))
        << "byte " << b;
    EXPECT_EQ(static_cast<unsigned char>(back), b);
  }
}

TEST(Windows1252, CodePointsOutsideTheCodePageHaveNoByte) {
  for (std::uint32_t code : {0x100u, 0x0153u + 1, 0x20ADu, 0xFFFDu, 0x2028u}) {
    char byte = 0;
    EXPECT_FALSE(windows1252::byteOf(code, byte)) << std::hex << code;
  }
}

// The whole table against the C library's own CP1252 converter, byte by byte:
// a wrong entry anywhere shows up here, not only in the rows above. The C
// library refuses the five undefined bytes; for them the rule above holds.
TEST(Windows1252, EveryByteConvertsAsTheCLibraryConvertsIt) {
  iconv_t converter = iconv_open("UTF-8", "CP1252");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1))
      << "the C library has no CP1252 converter (glibc's gconv modules)";
  const std::string undefined = "\x81\x8D\x8F\x90\x9D";
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* inPointer = &in;
    char* outPointer = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each byte
    const bool converted = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) == 0;
    const int error = errno;

    char utf8[3];
    const std::string ours(utf8, windows1252::asUtf8(static_cast<unsigned char>(b), utf8));
    if (undefined.find(in) != std::string::npos) {
      EXPECT_FALSE(converted) << "byte " << b << " is undefined in CP1252";
      EXPECT_EQ(windows1252::codePoint(static_cast<unsigned char>(b)), static_cast<unsigned>(b))
          << "an undefined byte stands for the C1 control of its number";
    } else {
      ASSERT_TRUE(converted) << "byte " << b << ": " << std::strerror(error);
      EXPECT_EQ(ours, std::string(out, outPointer)) << "byte 0x" << std::hex << b;
    }
  }
  iconv_close(converter);
}

}  // namespace
