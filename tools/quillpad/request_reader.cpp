#include "tools/quillpad/request_reader.h"

#include <cstring>
#include <string_view>

const char* serveRequests(Viewer& viewer, std::string& bytes, const ReplyToClient& reply) {
  // The answered requests leave the front all at once: one erase per read,
  // not one per request.
  std::size_t at = 0;
  const char* verdict = nullptr;
  while (bytes.size() - at >= sizeof(quillpad::Request) && !finished(viewer) &&
         !viewer.shownWaitAsked) {
    quillpad::Request request;
    std::memcpy(&request, bytes.data() + at, sizeof request);
    if ((verdict = headerProblem(request)) != nullptr) break;
    const std::size_t size = sizeof request + request.textLength + request.nameLength;
    if (bytes.size() - at < size) break;
    std::string_view text(bytes.data() + at + sizeof request, request.textLength);
    std::string_view name(text.data() + text.size(), request.nameLength);
    if (text.find('\0') != text.npos || name.find('\0') != name.npos) {
      verdict = "a text with a NUL inside it";
      break;
    }
    // Answered once applied: what is shown reaches the terminal later, so a
    // terminal that does not take it never holds a client.
    const std::int64_t result = answer(viewer, request, text, name);
    if (!reply(result)) {
      verdict = "";
      break;
    }
    at += size;
  }
  bytes.erase(0, at);
  return verdict;
}

const char* endOfRequests(const std::string& received) {
  return received.empty() ? "" : "it ended in the middle of a request";
}
