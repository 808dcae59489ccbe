// Fuzz target: our wsprintfA with an arbitrary format and arbitrary texts,
// checked against a plain model of what it documents, with guard bytes after
// the 1,024 bytes it may write.
//
// Input: the format, then up to eight argument texts, separated by NUL bytes.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t argumentCount = 8;

// The documented behaviour, written as simply as possible.
std::string model(const std::string& format, const std::vector<std::string>& arguments) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out += arguments[next++];
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out.substr(0, 1023);
}

std::size_t conversions(const std::string& format) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < format.size(); ++i)
    if (format[i] == '%') {
      if (format[i + 1] == 's') ++count;
      if (format[i + 1] == 's' || format[i + 1] == '%') ++i;
    }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      pieces.emplace_back();
    else
      pieces.back() += static_cast<char>(data[i]);
  }
  const std::string format = pieces[0];
  std::vector<std::string> arguments(pieces.begin() + 1, pieces.end());
  arguments.resize(argumentCount);
  // Every "%s" needs its argument; a format asking for more is not a call a
  // program may make.
  if (conversions(format) > argumentCount) return 0;

  constexpr std::size_t guard = 64;
  std::vector<char> out(1024 + guard, '\x5A');
  int written = wsprintfA(out.data(), format.c_str(), arguments[0].c_str(), arguments[1].c_str(),
                          arguments[2].c_str(), arguments[3].c_str(), arguments[4].c_str(),
                          arguments[5].c_str(), arguments[6].c_str(), arguments[7].c_str());

  const std::string expected = model(format, arguments);
  if (written != static_cast<int>(expected.size())) std::abort();
  if (std::memcmp(out.data(), expected.c_str(), expected.size() + 1) != 0) std::abort();
  for (std::size_t i = 1024; i < out.size(); ++i)
    if (out[i] != '\x5A') std::abort();
  return 0;
}
