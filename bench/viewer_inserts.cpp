// A client of the viewer (tools/quillpad) that makes many insertions, for
// scripts/bench.sh to time with the two places an insertion can go:
//
//   viewer_inserts append COUNT SIZE   empties the text, then inserts COUNT
//                                      lines of SIZE bytes: each at the end
//   viewer_inserts before COUNT SIZE   sets the text to "TAIL" (the caret at
//                                      its start), then the same insertions:
//                                      each before that text
//
// Each request waits for its answer, as SendMessageA does. The viewer must be
// running on the socket directory the environment names (QUILLPAD_DIR).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/common/quillpad_link.h"

namespace {

bool send(std::uint32_t message, const std::string& text) {
  quillpad::Request request;
  std::int64_t result;
  return quillpad::textMessage(request, quillpad::editWindowHandle, message, 0, text.c_str()) &&
         quillpad::ask(request, text.c_str(), nullptr, result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "append") != 0 && std::strcmp(argv[1], "before") != 0)) {
    std::fprintf(stderr, "usage: viewer_inserts append|before COUNT SIZE\n");
    return 2;
  }
  const bool before = std::strcmp(argv[1], "before") == 0;
  const long count = std::atol(argv[2]);
  const long size = std::atol(argv[3]);
  if (count <= 0 || size < 2 || size > static_cast<long>(quillpad::maximumText)) {
    std::fprintf(stderr, "viewer_inserts: COUNT > 0, 2 <= SIZE <= %u\n", quillpad::maximumText);
    return 2;
  }
  const std::string line = std::string(static_cast<std::size_t>(size - 2), 'i') + "\r\n";
  if (!send(WM_SETTEXT, before ? "TAIL" : "")) {
    std::fprintf(stderr, "viewer_inserts: no viewer (start quillpad, see scripts/bench.sh)\n");
    return 1;
  }
  for (long i = 0; i < count; ++i)
    if (!send(EM_REPLACESEL, line)) {
      std::fprintf(stderr, "viewer_inserts: the viewer went away after %ld insertions\n", i);
      return 1;
    }
  return 0;
}
