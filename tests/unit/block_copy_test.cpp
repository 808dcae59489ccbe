// block_copy against the recording stand-in, and its copy routine on its own.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "demos/block_copy/copy_blocks.h"
#include "tests/support/box_answers.h"
#include "tests/support/call_table.h"

using namespace calls;

namespace {

const std::string phrase = "Esta frase tiene 38 bytes de longitud";
const std::string format = "Origen :  ''%s''\r\nDestino:  ''%s''";

// The program's statics start zeroed at process start: each run gets a fresh
// process. The run is the same whatever the boxes answer.
class BlockCopy : public ::testing::TestWithParam<BoxAnswer> {};

TEST_P(BlockCopy, ShowsSourceAndDestinationBeforeAndAfterTheCopy) {
  recording::reset();
  recording::script().messageBoxAnswer = GetParam().value;
  auto run = recording::runProgramFresh();
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);

  const std::string before = "Origen :  ''" + phrase + "''\r\nDestino:  ''''";
  const std::string after = "Origen :  ''" + phrase + "''\r\nDestino:  ''" + phrase + "''";
  EXPECT_EQ(before.size(), 67u);
  EXPECT_EQ(after.size(), 104u);
  EXPECT_TRUE(sameCalls(recording::calls(),
                        {{"wsprintfA", {anyAddress(), text(format), text(phrase), text("")}},
                         messageBox(before, "ANTES de copiar...", 0x40),
                         {"lstrlenA", {text(phrase)}},
                         {"wsprintfA", {anyAddress(), text(format), text(phrase), text(phrase)}},
                         messageBox(after, "DESPU\xCBS de copiar...", 0x40),
                         exitProcess(0)}));

  // Both messages are formatted into the same buffer.
  auto formats = callsTo("wsprintfA");
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].arguments[0].number, formats[1].arguments[0].number);
}

INSTANTIATE_TEST_SUITE_P(BoxClosed, BlockCopy, ::testing::ValuesIn(boxAnswers), boxAnswerName);

// Copies count bytes between two areas with guard bytes around the
// destination, and checks the copy, the guards and the source.
struct CopyCase {
  std::uint32_t count;
  std::size_t sourceOffset;
  std::size_t destinationOffset;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.count << " bytes, source +" << c.sourceOffset << ", destination +"
      << c.destinationOffset;
}

class CopyBlocks : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyBlocks, CopiesExactlyCountBytesAndNothingElse) {
  const CopyCase& c = GetParam();
  constexpr std::size_t guard = 32;
  constexpr unsigned char guardByte = 0xA5;
  std::array<unsigned char, 1200> source{};
  std::array<unsigned char, 1200> area{};
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + 1);
  const auto sourceBefore = source;
  area.fill(guardByte);

  unsigned char* destination = area.data() + guard + c.destinationOffset;
  copyBlocks(source.data() + c.sourceOffset, destination, c.count);

  EXPECT_EQ(std::memcmp(destination, source.data() + c.sourceOffset, c.count), 0);
  for (std::size_t i = 0; i < area.size(); ++i) {
    const bool copied = area.data() + i >= destination && area.data() + i < destination + c.count;
    if (!copied) {
      ASSERT_EQ(area[i], guardByte) << "byte " << i << " outside the copy was written";
    }
  }
  EXPECT_EQ(source, sourceBefore);
}

INSTANTIATE_TEST_SUITE_P(Counts, CopyBlocks,
                         ::testing::Values(CopyCase{0, 0, 0},   // nothing at all
                                           CopyCase{1, 0, 0},   // a single byte, no block
                                           CopyCase{15, 0, 0},  // the largest tail alone
                                           CopyCase{16, 0, 0},  // one block, no tail
                                           CopyCase{17, 0, 0},  // one block and one byte
                                           CopyCase{38, 0, 0},  // the phrase: 2 blocks and 6 bytes
                                           CopyCase{48, 0, 0},  // three blocks, no tail
                                           CopyCase{1024, 0, 0},  // many blocks
                                           CopyCase{38, 1, 3},    // neither address aligned
                                           CopyCase{38, 7, 0},    // source unaligned
                                           CopyCase{31, 0,
                                                    5},  // destination unaligned, largest tail
                                           CopyCase{1023, 3, 1}));

TEST(CopyBlocksPhrase, LeavesTheRestOfTheBufferZero) {
  static char destinationBuffer[1040];
  copyBlocks(phrase.c_str(), destinationBuffer, static_cast<std::uint32_t>(phrase.size() + 1));
  EXPECT_EQ(std::string(destinationBuffer), phrase);
  EXPECT_EQ(destinationBuffer[37], '\0');
  for (std::size_t i = 38; i < sizeof destinationBuffer; ++i)
    ASSERT_EQ(destinationBuffer[i], 0) << i;
}

}  // namespace
