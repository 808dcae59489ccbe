// Bounded single-byte texts with their capacity and length in front of them,
// and the hexadecimal rendering of 64-bit values.
//
// Layout, shared by every line buffer and by every constant text the programs
// append:
//
//   32-bit capacity | 32-bit length | the characters | NUL
//
// A text is handed around by the address of its first character; the
// operations find the two header words directly in front of that address. A
// constant text carries the same header with capacity equal to length
// (HeaderedText below).
//
// Every failure is handed to raiseFailure and ends the program through the
// program frame; every check comes before the first write, so a failed
// operation leaves its destination as it was.
#pragma once

#include <cstddef>
#include <cstdint>

// The two header words in front of the characters. may_alias: the header is
// written into plain byte areas (a stack area, a test's arena).
struct [[gnu::may_alias]] LineBuffer {
  std::uint32_t capacity;  // the most characters the text may hold, without its NUL
  std::uint32_t length;    // the characters it holds now
};

inline LineBuffer* lineBufferOf(char* text) {
  return reinterpret_cast<LineBuffer*>(text) - 1;
}
inline const LineBuffer* lineBufferOf(const char* text) {
  return reinterpret_cast<const LineBuffer*>(text) - 1;
}

// While non-zero, hexadecimal output joins groups of four digits with "_",
// and appendHex64 widens its field by this value. It starts at 1 and the
// programs never change it.
extern std::uint8_t hexUnderscores;

// Lays an empty line buffer in an area of areaSize bytes and returns the
// address of its text. The header starts at the first multiple of 4 in the
// area; the capacity is what is left after that gap, the header and the NUL
// (areaSize - gap - 9). Raises OutOfRange below 16 bytes.
char* initLineBuffer(std::uint32_t areaSize, void* area);

// Appends source's characters and its NUL to destination. Only the source's
// length word is read, never its capacity. Raises NullPointer for a null
// argument and Overflow when the result would exceed the capacity (a result
// exactly at the capacity is accepted). A text appended to itself comes out
// twice, with its NUL. The two forms differ only in the order of their
// arguments.
void appendText(const char* source, char* destination);
void appendText(char* destination, const char* source);

// Replaces destination's content with the value in hexadecimal, padded with
// fill to the magnitude of width: in front for a width of zero or more, behind
// for a negative width. Raises Overflow when the result would exceed the
// capacity.
void formatHex64(char* destination, char fill, std::int32_t width, std::uint64_t value);

// Appends the value's sixteen digits (nineteen with underscores). Raises
// NullPointer or Overflow as appendText does.
void appendHex64(std::uint64_t value, char* destination);

// The emitters write characters at the cursor (no header, no length, no NUL)
// and return the cursor advanced past them: uppercase digits, most
// significant first, leading zeros included; an underscore between the two
// halves of a qword and of a dword while hexUnderscores is set.
char* emitHexQword(std::uint64_t value, char* cursor);
char* emitHexDword(std::uint32_t value, char* cursor);
char* emitHexWord(std::uint16_t value, char* cursor);
char* emitHexByte(std::uint8_t value, char* cursor);
char* emitUnderscore(char* cursor);

// A constant text with the line-buffer header, made at compile time from a
// string literal:
//
//   static constexpr HeaderedText label{"num1 = "};
//   appendText(label.text, line);
//
// Capacity and length are the literal's size without its NUL; a literal with
// a NUL inside it is refused at compile time.
void headeredTextWithNulInside();  // never defined: reaching it stops the compilation

template <std::size_t N>
struct alignas(4) HeaderedText {
  std::uint32_t capacity;
  std::uint32_t length;
  char text[N];

  consteval HeaderedText(const char (&literal)[N]) : capacity(N - 1), length(N - 1), text{} {
    for (std::size_t i = 0; i < N; ++i) {
      if (i + 1 < N && literal[i] == '\0') headeredTextWithNulInside();
      text[i] = literal[i];
    }
  }
};
