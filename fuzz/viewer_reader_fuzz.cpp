// Fuzz target: the viewer's reading of a client, with arbitrary client bytes.
//
// The bytes go to the reader twice, all at once and one byte at a time, as a
// socket may hand them over. Both readings must agree with a plain model of
// the requests: the same results, and after each one the same text and caret
// in the window; a malformed request drops the client with nothing of it
// applied; a stream that ends inside a request drops the client too; nothing
// the client sends ever changes the text other than a well-formed message.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/quillpad/request_reader.h"

namespace {

// The wire layout, written out field by field rather than taken from the
// request structure, so that the structure is checked too.
constexpr std::size_t headerSize = 48;
constexpr std::uint32_t magic = 0x44415051;  // "QPAD"
constexpr std::uint64_t mainHandle = 0x000A0010;
constexpr std::uint64_t editHandle = 0x000A0020;
constexpr std::uint32_t setText = 0x000C;       // WM_SETTEXT
constexpr std::uint32_t replaceSel = 0x00C2;    // EM_REPLACESEL
constexpr std::uint64_t mostTextBytes = 65536;  // both texts of one request

template <typename T>
T field(std::string_view bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

struct WindowState {
  std::string text;
  std::size_t caret = 0;
};

// What the model expects from one stream.
struct Expected {
  std::vector<std::int64_t> results;
  std::vector<WindowState> after;  // the window after each answered request
  std::size_t consumed = 0;        // bytes of the answered requests
  bool malformed = false;          // dropped at a bad header or a NUL inside a text
};

std::int64_t modelAnswer(WindowState& window, std::string_view header, std::string_view text,
                         std::string_view name) {
  const auto kind = field<std::uint32_t>(header, 4);
  const auto handle = field<std::uint64_t>(header, 8);
  const auto after = field<std::uint64_t>(header, 16);
  const auto message = field<std::uint32_t>(header, 32);
  const auto flags = field<std::uint32_t>(header, 36);
  // Class names match without regard to ASCII case, window names exactly.
  auto sameClass = [](std::string_view sent, std::string_view wanted) {
    if (sent.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < sent.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(sent[i])) != std::tolower(wanted[i]))
        return false;
    return true;
  };
  auto sentOrAbsent = [&](std::uint32_t flag, std::string_view sent, std::string_view wanted) {
    if ((flags & flag) == 0) return true;
    return flag == 1 ? sameClass(sent, wanted) : sent == wanted;
  };
  const bool isTopLevel = sentOrAbsent(1, text, "Quillpad") && sentOrAbsent(2, name, "Quillpad");
  if (kind == 1) return isTopLevel ? mainHandle : 0;
  if (kind == 2) {
    if (handle == 0) return after == 0 && isTopLevel ? mainHandle : 0;
    const bool isEdit = handle == mainHandle && after == 0 &&
                        sentOrAbsent(1, text, "RichEdit20A") && sentOrAbsent(2, name, window.text);
    return isEdit ? editHandle : 0;
  }
  if (kind == 4) return 0;  // waitShown: answered by the viewer's loop, nothing changes
  if (handle != editHandle) return 0;
  if (message == setText) {
    window.text = std::string(text);
    window.caret = 0;
    return 1;
  }
  if (message == replaceSel) {
    window.text.insert(window.caret, text);
    window.caret += text.size();
  }
  return 0;
}

Expected model(std::string_view bytes) {
  Expected expected;
  WindowState window;
  while (bytes.size() - expected.consumed >= headerSize) {
    const std::string_view rest = bytes.substr(expected.consumed);
    const auto kind = field<std::uint32_t>(rest, 4);
    const auto flags = field<std::uint32_t>(rest, 36);
    const auto textLength = field<std::uint32_t>(rest, 40);
    const auto nameLength = field<std::uint32_t>(rest, 44);
    if (field<std::uint32_t>(rest, 0) != magic || kind < 1 || kind > 4 || flags > 3 ||
        std::uint64_t{textLength} + nameLength > mostTextBytes ||
        ((flags & 1) == 0 && textLength != 0) || ((flags & 2) == 0 && nameLength != 0)) {
      expected.malformed = true;
      return expected;
    }
    if (rest.size() < headerSize + textLength + nameLength) return expected;
    const std::string_view text = rest.substr(headerSize, textLength);
    const std::string_view name = rest.substr(headerSize + textLength, nameLength);
    if (text.find('\0') != text.npos || name.find('\0') != name.npos) {
      expected.malformed = true;
      return expected;
    }
    expected.results.push_back(modelAnswer(window, rest.substr(0, headerSize), text, name));
    expected.after.push_back(window);
    expected.consumed += headerSize + textLength + nameLength;
  }
  return expected;
}

[[noreturn]] void fault(const char* reading, const char* what) {
  std::fprintf(stderr, "viewer_reader_fuzz: read %s: %s\n", reading, what);
  std::abort();
}

// Feeds the bytes to a fresh viewer in pieces of the given size (0: all at
// once) and checks every answer and the end against the model.
void readInPieces(std::string_view bytes, std::size_t piece, const Expected& expected) {
  const char* reading = piece == 0 ? "all at once" : "byte by byte";
  Viewer viewer;
  std::string received;
  std::size_t answered = 0;
  auto reply = [&](std::int64_t result) {
    if (answered >= expected.results.size()) fault(reading, "a request the model does not answer");
    if (result != expected.results[answered]) fault(reading, "another result than the model's");
    const WindowState& state = expected.after[answered];
    if (wholeText(viewer.edit) != state.text || caretOf(viewer.edit) != state.caret)
      fault(reading, "the window holds another text or caret than the model's");
    ++answered;
    return true;
  };

  const char* verdict = nullptr;
  for (std::size_t at = 0; at < bytes.size() && verdict == nullptr;) {
    const std::size_t count = piece == 0 ? bytes.size() : piece;
    received.append(bytes.substr(at, count));
    at += count;
    verdict = serveRequests(viewer, received, reply);
    // The reader stops behind a waitShown request; the viewer's loop goes on
    // once it has answered it.
    while (verdict == nullptr && viewer.shownWaitAsked) {
      viewer.shownWaitAsked = false;
      verdict = serveRequests(viewer, received, reply);
    }
  }
  if (answered != expected.results.size()) fault(reading, "fewer requests answered than the model");
  const std::string held = expected.after.empty() ? "" : expected.after.back().text;
  if (wholeText(viewer.edit) != held)
    fault(reading, "the text changed after the last answered request");

  if (expected.malformed) {
    if (verdict == nullptr || verdict[0] == '\0') fault(reading, "a malformed request kept");
    return;
  }
  if (verdict != nullptr) fault(reading, "a well-formed stream dropped");
  if (received != bytes.substr(expected.consumed)) fault(reading, "unanswered bytes lost or kept");
  const char* end = endOfRequests(received);
  if ((end[0] == '\0') != (expected.consumed == bytes.size()))
    fault(reading, "the end of the stream judged otherwise than the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Expected expected = model(bytes);
  readInPieces(bytes, 0, expected);
  readInPieces(bytes, 1, expected);
  return 0;
}
