#include "tools/quillpad/request_reader.h"

#include <cstring>
#include <string_view>

const char* serveRequests(Viewer& viewer, std::string& bytes, const ReplyToClient& reply) {
  while (bytes.size() >= sizeof(quillpad::Request) && !finished(viewer)) {
    quillpad::Request request;
    std::memcpy(&request, bytes.data(), sizeof request);
    if (const char* problem = headerProblem(request)) return problem;
    const std::size_t size = sizeof request + request.textLength + request.nameLength;
    if (bytes.size() < size) return nullptr;
    std::string_view text(bytes.data() + sizeof request, request.textLength);
    std::string_view name(text.data() + text.size(), request.nameLength);
    if (text.find('\0') != text.npos || name.find('\0') != name.npos)
      return "a text with a NUL inside it";
    // Answered once applied: what is shown reaches the terminal later, so a
    // terminal that does not take it never holds a client.
    const std::int64_t result = answer(viewer, request, text, name);
    if (!reply(result)) return "";
    bytes.erase(0, size);
  }
  return nullptr;
}

const char* endOfRequests(const std::string& received) {
  return received.empty() ? "" : "it ended in the middle of a request";
}
