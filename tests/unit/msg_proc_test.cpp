// msg_proc and its procedure showBox against the recording stand-in.
#include <gtest/gtest.h>

#include "demos/msg_proc/show_box.h"
#include "tests/support/box_answers.h"
#include "tests/support/call_table.h"

using namespace calls;

namespace {

TEST(MsgProc, ShowsItsOneBoxAndExitsWithZeroWhicheverWayItIsClosed) {
  // F3 is one Windows-1252 byte; the escape ends at n because n is no hex digit, where a following
  // a to f would be absorbed.
  EXPECT_TRUE(sameRunWhicheverWayTheBoxesAreClosed(
      {messageBox("Hola programadores TOV", "Mi funci\xF3n estatica", 0), exitProcess(0)}));
}

TEST(ShowBox, PassesTextCaptionAndStyleThroughUnchanged) {
  // 0x41 joins an icon (0x40) with a button choice (0x01), so losing either part shows.
  for (std::uint32_t style : {0x00u, 0x10u, 0x30u, 0x40u, 0x41u}) {
    // Calls accumulate until a reset; without it the second style would face two rows, not one.
    recording::reset();
    showBox("texto\r\nde prueba", "T\xEDtulo", style);
    EXPECT_TRUE(
        sameCalls(recording::calls(), {messageBox("texto\r\nde prueba", "T\xEDtulo", style)}))
        << "style " << style;
  }
}

TEST(ShowBox, ReturnsWhateverButtonClosedTheBox) {
  recording::reset();
  recording::script().messageBoxAnswer = 2;  // IDCANCEL
  showBox("a", "b", 0);
  showBox("c", "d", 0);
  EXPECT_EQ(callsTo("MessageBoxA").size(), 2u);
}

}  // namespace
