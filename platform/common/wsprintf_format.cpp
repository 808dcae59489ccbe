#include "platform/common/wsprintf_format.h"

// The most bytes wsprintfA writes, its NUL included, as on Windows.
static constexpr std::size_t wsprintfLimit = 1024;

int formatWsprintf(char* output, const char* format, va_list arguments,
                   WsprintfArgumentSink* onArgument, void* context) {
  if (output == nullptr || format == nullptr) return 0;
  const std::size_t room = wsprintfLimit - 1;  // characters before the NUL
  std::size_t written = 0;
  auto put = [&](char c) {
    if (written < room) output[written++] = c;
  };
  for (const char* f = format; *f != '\0' && written < room; ++f) {
    if (*f != '%') {
      put(*f);
      continue;
    }
    const char conversion = f[1];
    if (conversion == 's') {
      const char* text = va_arg(arguments, const char*);
      if (onArgument != nullptr) onArgument(text, context);
      for (const char* t = text != nullptr ? text : "(null)"; *t != '\0' && written < room; ++t)
        put(*t);
      ++f;
    } else if (conversion == '%') {
      put('%');
      ++f;
    } else {
      put('%');  // an unsupported conversion stays as text; the next pass copies its letter
    }
  }
  output[written] = '\0';
  return static_cast<int>(written);
}
