/*
 * Writes a line for a call and a line for its answer to standard error, or nothing when the
 * environment setting is off. A call line is built in order: traceCall opens it, the argument
 * writers add name=value pairs, and traceEnd closes it. One shared flag, firstArgument, places the
 * commas, so two lines cannot be built at the same time. Ending a line also flushes it.
 */
#include "platform/linux/trace.h"

#include <cstdlib>

#include "platform/common/output.h"

static int traceSetting = -1;  // read from the environment on first use

// The environment is read once and the answer kept, so a change to the variable after the first
// trace call has no effect.
static bool traceEnabled() {
  if (traceSetting < 0) {
    const char* setting = std::getenv("STANDIN_TRACE");
    traceSetting =
        setting != nullptr && setting[0] != '\0' && !(setting[0] == '0' && setting[1] == '\0');
  }
  return traceSetting != 0;
}

// True while the open list has no argument yet, which keeps the comma away from the first one.
static bool firstArgument = true;

static void startArgument(const char* name) {
  if (!firstArgument) put(standardError, ", ");
  firstArgument = false;
  put(standardError, name);
  put(standardError, '=');
}

// A null pointer is written as NULL without quotes, which keeps it apart from the text "NULL".
static void putEscaped(const char* text) {
  if (text == nullptr) {
    put(standardError, "NULL");
    return;
  }
  put(standardError, '"');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    switch (*p) {
      case '\r':
        put(standardError, "\\r");
        break;
      case '\n':
        put(standardError, "\\n");
        break;
      case '\t':
        put(standardError, "\\t");
        break;
      case '"':
        put(standardError, "\\\"");
        break;
      // Doubled, so that a backslash in the text cannot be taken for the start of an escape.
      case '\\':
        put(standardError, "\\\\");
        break;
      default:
        if (*p >= 0x20 && *p < 0x7F) {
          put(standardError, static_cast<char>(*p));
        } else {
          put(standardError, "\\x");
          putHexByte(standardError, *p);
        }
    }
  }
  put(standardError, '"');
}

void traceCall(const char* service) {
  if (!traceEnabled()) return;
  put(standardError, service);
  put(standardError, '(');
  firstArgument = true;
}

void traceText(const char* name, const char* text) {
  if (!traceEnabled()) return;
  startArgument(name);
  putEscaped(text);
}

void traceNumber(const char* name, std::uint64_t value) {
  if (!traceEnabled()) return;
  startArgument(name);
  putHex(standardError, value);
}

void traceSigned(const char* name, std::int64_t value) {
  if (!traceEnabled()) return;
  startArgument(name);
  putDecimal(standardError, value);
}

// With a name the number goes in parentheses behind it; when nameOf finds none and returns 0, the
// bare number is written.
static void putNamed(std::uint64_t value, const NameTable& names) {
  char text[160];
  const bool named = nameOf(value, names, text, sizeof text) > 0;
  if (named) {
    put(standardError, text);
    put(standardError, " (");
  }
  // The cast back to signed lets a negative answer, passed in as unsigned, appear as -1 and not as
  // a huge number.
  if (names.decimal)
    putDecimal(standardError, static_cast<std::int64_t>(value));
  else
    putHex(standardError, value);
  if (named) put(standardError, ')');
}

void traceNamed(const char* name, std::uint64_t value, const NameTable& names) {
  if (!traceEnabled()) return;
  startArgument(name);
  putNamed(value, names);
}

void tracePointer(const char* name, const void* pointer) {
  if (!traceEnabled()) return;
  startArgument(name);
  if (pointer == nullptr)
    put(standardError, "NULL");
  else
    putHex(standardError, reinterpret_cast<std::uintptr_t>(pointer));
}

void traceBytes(const char* name, const void* bytes, std::size_t count) {
  if (!traceEnabled()) return;
  startArgument(name);
  if (bytes == nullptr) {
    put(standardError, "NULL");
    return;
  }
  constexpr std::size_t shown = 64;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  put(standardError, "hex:");
  for (std::size_t i = 0; i < count && i < shown; ++i) {
    if (i > 0) put(standardError, ',');
    putHexByte(standardError, p[i]);
  }
  // For 100 bytes the line shows 64 of them, then ",..." and "(100 bytes)".
  if (count > shown) put(standardError, ",...");
  put(standardError, " (");
  putDecimal(standardError, static_cast<std::int64_t>(count));
  put(standardError, count == 1 ? " byte)" : " bytes)");
}

void traceEnd() {
  if (!traceEnabled()) return;
  put(standardError, ")\n");
  // SendMessageA asks the viewer after this point, so the flush lets a call that is still waiting
  // be seen.
  flush(standardError);
}

void traceResult(std::int64_t value) {
  if (!traceEnabled()) return;
  put(standardError, "  -> ");
  putDecimal(standardError, value);
  put(standardError, '\n');
  flush(standardError);
}

void traceResultNamed(std::int64_t value, const NameTable& names) {
  if (!traceEnabled()) return;
  put(standardError, "  -> ");
  putNamed(static_cast<std::uint64_t>(value), names);
  put(standardError, '\n');
  flush(standardError);
}

void traceResultHandle(const void* handle) {
  if (!traceEnabled()) return;
  put(standardError, "  -> ");
  if (handle == nullptr)
    put(standardError, "NULL");
  else
    putHex(standardError, reinterpret_cast<std::uintptr_t>(handle));
  put(standardError, '\n');
  flush(standardError);
}

void traceResultText(std::int64_t value, const char* text) {
  if (!traceEnabled()) return;
  put(standardError, "  -> ");
  putDecimal(standardError, value);
  put(standardError, ' ');
  putEscaped(text);
  put(standardError, '\n');
  flush(standardError);
}

// Leaves the line open for output arguments and starts a new list for their commas; traceResultEnd
// has to follow to end and flush it.
void traceResultWith(std::int64_t value, const NameTable& names) {
  if (!traceEnabled()) return;
  put(standardError, "  -> ");
  putNamed(static_cast<std::uint64_t>(value), names);
  put(standardError, ':');
  firstArgument = true;
  put(standardError, ' ');
}

void traceResultEnd() {
  if (!traceEnabled()) return;
  put(standardError, '\n');
  flush(standardError);
}
