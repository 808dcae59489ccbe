// The viewer's window: answers the lookups and applies the messages that
// the window stand-ins send it (see platform/common/quillpad_link.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/common/quillpad_link.h"
#include "tools/quillpad/display.h"
#include "tools/quillpad/edit_text.h"

struct Viewer {
  bool hasEditor = true;             // false: a "Quillpad" window without its edit child
  std::uint64_t insertions = 0;      // EM_REPLACESEL messages applied so far
  std::uint64_t insertionLimit = 0;  // the viewer ends after this many; 0: no limit
  std::uint64_t bytesCut = 0;        // inserted bytes cut off at the text's limit, in all
  bool shownWaitAsked = false;       // a waitShown request came: its answer waits (clients.h)
  EditText edit;
  Display display;  // what it shows of its text
};

// True once the viewer has applied as many insertions as it was to take.
inline bool finished(const Viewer& viewer) {
  return viewer.insertionLimit != 0 && viewer.insertions >= viewer.insertionLimit;
}

// The answer to one well-formed request; text and name are its two texts
// (empty when absent, see request.flags).
std::int64_t answer(Viewer& viewer, const quillpad::Request& request, std::string_view text,
                    std::string_view name);

// Why a request header is refused, or nullptr when it is acceptable.
const char* headerProblem(const quillpad::Request& request);
