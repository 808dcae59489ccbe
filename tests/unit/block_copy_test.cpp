// block_copy against the recording stand-in, and its copy routine on its own.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "demos/block_copy/copy_blocks.h"
#include "tests/support/box_answers.h"
#include "tests/support/call_table.h"

using namespace calls;

// The link wraps copyBlocks (-Wl,--wrap): each call the program makes is
// recorded with the bytes it copies and its count, then carried out.
extern "C" void __real__Z10copyBlocksPKvPvj(const void* source, void* destination,
                                            std::uint32_t count);
extern "C" void __wrap__Z10copyBlocksPKvPvj(const void* source, void* destination,
                                            std::uint32_t count) {
  recording::Call& call = recording::record("copyBlocks");
  recording::addBytes(call, source, count);
  recording::addAddress(call, destination);
  recording::addNumber(call, count);
  __real__Z10copyBlocksPKvPvj(source, destination, count);
}

namespace {

// The tests of the routine itself call it past the wrapper.
const auto copyBlocksItself = __real__Z10copyBlocksPKvPvj;

const std::string phrase = "Esta frase tiene 38 bytes de longitud";
const std::string format = "Origen :  ''%s''\r\nDestino:  ''%s''";

// The program's statics start zeroed at process start: each run gets a fresh
// process. The run is the same whatever the boxes answer.
TEST(BlockCopy, ShowsSourceAndDestinationBeforeAndAfterTheCopy) {
  const std::string before = "Origen :  ''" + phrase + "''\r\nDestino:  ''''";
  const std::string after = "Origen :  ''" + phrase + "''\r\nDestino:  ''" + phrase + "''";
  ASSERT_TRUE(sameRunWhicheverWayTheBoxesAreClosed(
      {{"wsprintfA", {anyAddress(), text(format), text(phrase), text("")}},
       messageBox(before, "ANTES de copiar...", 0x40),
       {"lstrlenA", {text(phrase)}},
       // The phrase's 37 characters and its NUL: 38 bytes.
       {"copyBlocks", {text(phrase + '\0'), anyAddress(), num(38)}},
       {"wsprintfA", {anyAddress(), text(format), text(phrase), text(phrase)}},
       messageBox(after, "DESPU\xCBS de copiar...", 0x40),
       exitProcess(0)},
      [] {}, recording::runProgramFresh));

  // Both messages are formatted into the same buffer (the last run's calls).
  auto formats = callsTo("wsprintfA");
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].arguments[0].number, formats[1].arguments[0].number);
}

// Every count from 0 to 100 (no block, blocks with every tail length, blocks
// alone), and a few large ones, at several misalignments of the two addresses:
// the copy is compared with a plain byte-by-byte copy into a second area, and
// every byte around the copied ones, on both sides, must keep its guard value.
struct Misalignment {
  std::size_t source;
  std::size_t destination;
};

void PrintTo(const Misalignment& m, std::ostream* os) {
  *os << "source +" << m.source << ", destination +" << m.destination;
}

class CopyBlocks : public ::testing::TestWithParam<Misalignment> {};

TEST_P(CopyBlocks, CopiesExactlyCountBytesAsAPlainCopyDoesAndNothingAround) {
  constexpr std::size_t guard = 32;
  constexpr unsigned char guardByte = 0xA5;
  std::vector<std::uint32_t> counts;
  for (std::uint32_t count = 0; count <= 100; ++count) counts.push_back(count);
  for (std::uint32_t count : {255u, 256u, 1023u, 1024u}) counts.push_back(count);

  for (std::uint32_t count : counts) {
    SCOPED_TRACE("count " + std::to_string(count));
    std::array<unsigned char, 1200> source{};
    for (std::size_t i = 0; i < source.size(); ++i)
      source[i] = static_cast<unsigned char>(i * 7 + 1);
    const auto sourceBefore = source;
    std::array<unsigned char, 1200> area{}, plain{};
    area.fill(guardByte);
    plain.fill(guardByte);
    const std::size_t at = guard + GetParam().destination;
    const unsigned char* from = source.data() + GetParam().source;
    for (std::uint32_t i = 0; i < count; ++i) plain[at + i] = from[i];

    copyBlocksItself(from, area.data() + at, count);

    if (area != plain) {
      std::size_t first = 0;
      while (area[first] == plain[first]) ++first;
      FAIL() << "byte " << first << " of the area (the copy starts at " << at << ") is "
             << int(area[first]) << ", a plain copy leaves " << int(plain[first]);
    }
    ASSERT_EQ(source, sourceBefore) << "the source was written";
  }
}

INSTANTIATE_TEST_SUITE_P(Misalignments, CopyBlocks,
                         ::testing::Values(Misalignment{0, 0}, Misalignment{1, 0},
                                           Misalignment{0, 1}, Misalignment{3, 7},
                                           Misalignment{7, 3}, Misalignment{8, 13},
                                           Misalignment{15, 15}),
                         [](const auto& info) {
                           return "source_" + std::to_string(info.param.source) + "_destination_" +
                                  std::to_string(info.param.destination);
                         });

TEST(CopyBlocksPhrase, LeavesTheRestOfTheBufferZero) {
  static char destinationBuffer[1040];
  copyBlocksItself(phrase.c_str(), destinationBuffer,
                   static_cast<std::uint32_t>(phrase.size() + 1));
  EXPECT_EQ(std::string(destinationBuffer), phrase);
  EXPECT_EQ(destinationBuffer[37], '\0');
  for (std::size_t i = 38; i < sizeof destinationBuffer; ++i)
    ASSERT_EQ(destinationBuffer[i], 0) << i;
}

}  // namespace
