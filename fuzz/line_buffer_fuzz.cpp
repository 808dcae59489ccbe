// Fuzz target: the line buffer operations driven by a byte script, checked
// byte for byte against a model after every step.
//
// The script starts with the area: two bytes of size (little-endian, below
// 1,024) and one byte of offset from a multiple of 8. The area lies in an
// arena with guard bytes on both sides; the source texts and the emitters'
// scratch lie in guarded places of their own. Then come operations, one byte
// each followed by its operands (a script that runs out reads zeros):
//
//   0 initLineBuffer   offset (2 bytes) and size (2 bytes) of an area inside the area
//   1 appendText       source first: length (1), capacity word (4), characters
//   2 appendText       destination first: the same operands
//   3 appendHex64      value (8)
//   4 formatHex64      fill (1), width (4), value (8)
//   5 an emitter       which (1), value (8), cursor offset in the scratch (1)
//   6 hexUnderscores   its new value (1)
//   7 a null argument  which call (1), value (8)
//   8 self-append      the current buffer appended to itself; which form (1)
//   9 a huge source    a length word near 2^32 without the characters: k (1)
//
// A failure never returns: raiseFailure is wrapped (-Wl,--wrap) and jumps
// back here with its code, which must be the model's; a failed operation must
// have written nothing at all.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/line_buffer.h"
#include "runtime/program_frame.h"
#include "tests/support/line_buffer_model.h"

namespace {

std::jmp_buf catchPoint;
FailureCode raisedCode = 0;

}  // namespace

extern "C" [[noreturn]] void __wrap__Z12raiseFailurej(FailureCode code) {
  raisedCode = code;
  std::longjmp(catchPoint, 1);
}

namespace {

using line_buffer_model::none;
constexpr std::size_t guard = 64;
constexpr std::size_t largestArea = 1023;
constexpr std::size_t longestSource = 255;
constexpr std::size_t scratchSize = 48;
constexpr std::size_t longestHex = 19;
constexpr unsigned char guardByte = 0xA5;
constexpr unsigned char freshByte = 0x5A;

// Everything the operations may touch or must not touch, in one block that is
// compared as a whole: [guard | area space | guard | source | guard | scratch | guard].
// The source's header lies on a multiple of 16, as a constant text's does on
// a multiple of 4.
constexpr std::size_t roundUp(std::size_t n) {
  return (n + 15) & ~std::size_t{15};
}
constexpr std::size_t areaStart = guard;
constexpr std::size_t sourceStart = roundUp(areaStart + largestArea + 8 + guard);
constexpr std::size_t scratchStart = sourceStart + 8 + longestSource + 1 + guard;
constexpr std::size_t memorySize = scratchStart + scratchSize + guard;

alignas(16) unsigned char memory[memorySize];

// The model's view of the whole block; it may write only inside the area.
unsigned char expected[memorySize];
line_buffer_model::Memory model{expected, memorySize};
std::size_t areaSize = 0;

struct Script {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint64_t number(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }
};

void putWord(unsigned char* at, std::uint32_t value) {
  std::memcpy(at, &value, 4);
}

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "line_buffer_fuzz: %s\n", what);
  std::abort();
}

char* textAt(std::size_t header) {
  return reinterpret_cast<char*>(memory + header + 8);
}

// Runs the operation; answers the code it raised, or none.
template <typename Operation>
FailureCode attempt(const Operation& operation) {
  raisedCode = none;
  if (setjmp(catchPoint) == 0) {
    operation();
    return none;
  }
  return raisedCode;
}

void checkMemory(std::uint8_t op, FailureCode raised) {
  for (std::size_t i = 0; i < memorySize; ++i) {
    if (memory[i] == expected[i]) continue;
    const char* where = i < model.writableBegin ? "in the guard before the area"
                        : i < model.writableEnd ? "in the area"
                        : i < sourceStart       ? "in the guard after the area"
                        : i < scratchStart      ? "in the source or its guard"
                                                : "in the scratch or its guard";
    std::fprintf(stderr,
                 "line_buffer_fuzz: operation %u (raised %u) left byte %zu %s (area byte %td) "
                 "0x%02X, the model has 0x%02X\n",
                 op, raised, i, where, static_cast<std::ptrdiff_t>(i - model.writableBegin),
                 memory[i], expected[i]);
    fault("memory differs from the model");
  }
}

// Lays a source text with its header in the source place.
const char* placeSource(std::uint32_t capacity, std::uint32_t length, const std::string& chars) {
  unsigned char* at = expected + sourceStart;
  putWord(at, capacity);
  putWord(at + 4, length);
  std::memset(at + 8, freshByte, longestSource + 1);
  std::memcpy(at + 8, chars.data(), chars.size());
  at[8 + chars.size()] = 0;
  std::memcpy(memory + sourceStart, at, 8 + longestSource + 1);
  return reinterpret_cast<const char*>(memory + sourceStart + 8);
}

void step(Script& script) {
  const std::uint8_t op = script.byte() % 10;
  const bool haveBuffer = model.header != 0;
  FailureCode modelled = none;
  FailureCode raised = none;

  switch (op) {
    case 0: {
      const std::size_t offset = script.number(2) % (areaSize + 1);
      const auto size = static_cast<std::uint32_t>(script.number(2) % (areaSize - offset + 1));
      const std::size_t start = model.writableBegin + offset;
      modelled = model.init(start, size);
      char* text = nullptr;
      raised = attempt([&] { text = initLineBuffer(size, memory + start); });
      if (raised == none && text != textAt(model.header)) fault("initLineBuffer's answer");
      break;
    }
    case 1:
    case 2: {
      const std::size_t length = script.byte();
      const auto capacity = static_cast<std::uint32_t>(script.number(4));
      std::string chars;
      for (std::size_t i = 0; i < length; ++i) chars += static_cast<char>(script.byte());
      if (!haveBuffer) return;
      const char* source = placeSource(capacity, static_cast<std::uint32_t>(length), chars);
      char* destination = textAt(model.header);
      modelled = model.append(chars);
      raised = attempt([&] {
        if (op == 1)
          appendText(source, destination);
        else
          appendText(destination, source);
      });
      break;
    }
    case 3: {
      const std::uint64_t value = script.number(8);
      if (!haveBuffer) return;
      modelled = model.appendHex(value);
      raised = attempt([&] { appendHex64(value, textAt(model.header)); });
      break;
    }
    case 4: {
      const char fill = static_cast<char>(script.byte());
      const auto width = static_cast<std::int32_t>(static_cast<std::uint32_t>(script.number(4)));
      const std::uint64_t value = script.number(8);
      if (!haveBuffer) return;
      modelled = model.format(fill, width, value);
      raised = attempt([&] { formatHex64(textAt(model.header), fill, width, value); });
      break;
    }
    case 5: {
      const std::uint8_t which = script.byte() % 5;
      const std::uint64_t value = script.number(8);
      const std::size_t offset = script.byte() % (scratchSize - longestHex + 1);
      static const int digitsOf[5] = {16, 8, 4, 2, 0};
      const std::string written =
          which == 4 ? (model.underscores != 0 ? "_" : "")
                     : line_buffer_model::hexOf(value, digitsOf[which], model.underscores != 0);
      std::memcpy(expected + scratchStart + offset, written.data(), written.size());
      char* cursor = reinterpret_cast<char*>(memory + scratchStart + offset);
      char* after = nullptr;
      raised = attempt([&] {
        switch (which) {
          case 0:
            after = emitHexQword(value, cursor);
            break;
          case 1:
            after = emitHexDword(static_cast<std::uint32_t>(value), cursor);
            break;
          case 2:
            after = emitHexWord(static_cast<std::uint16_t>(value), cursor);
            break;
          case 3:
            after = emitHexByte(static_cast<std::uint8_t>(value), cursor);
            break;
          default:
            after = emitUnderscore(cursor);
        }
      });
      if (after != cursor + written.size()) fault("an emitter's cursor");
      break;
    }
    case 6:
      model.underscores = script.byte();
      hexUnderscores = model.underscores;
      break;
    case 7: {
      const std::uint8_t which = script.byte() % 5;
      const std::uint64_t value = script.number(8);
      char* destination = haveBuffer ? textAt(model.header) : nullptr;
      const char* source = placeSource(0, 0, "");
      modelled = which == 4 ? model.appendHex(value, true) : NullPointer;
      raised = attempt([&] {
        switch (which) {
          case 0:
            appendText(static_cast<const char*>(nullptr), destination);
            break;
          case 1:
            appendText(source, static_cast<char*>(nullptr));
            break;
          case 2:
            appendText(destination, static_cast<const char*>(nullptr));
            break;
          case 3:
            appendText(static_cast<char*>(nullptr), source);
            break;
          default:
            appendHex64(value, nullptr);
        }
      });
      break;
    }
    case 8: {
      const bool destinationFirst = (script.byte() & 1) != 0;
      if (!haveBuffer) return;
      // Never done by the programs; the buffer must come out as its text
      // twice, still ending in its NUL, or be left as it was.
      modelled = model.append(model.text());
      char* text = textAt(model.header);
      raised = attempt([&] {
        if (destinationFirst)
          appendText(text, static_cast<const char*>(text));
        else
          appendText(static_cast<const char*>(text), text);
      });
      break;
    }
    case 9: {
      const std::uint32_t k = script.byte();
      if (!haveBuffer) return;
      // Added to the current length, a length this close to 2^32 wraps
      // around in 32 bits: only a check made wider sees the overflow.
      const char* source = placeSource(1, 0xFFFFFFFFu - k, "");
      modelled = Overflow;
      raised = attempt([&] { appendText(textAt(model.header), source); });
      break;
    }
  }
  if (raised != modelled) {
    std::fprintf(stderr, "line_buffer_fuzz: operation %u raised %u, the model %u\n", op, raised,
                 modelled);
    fault("the operation raised another code than the model");
  }
  checkMemory(op, raised);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script{data, size};
  areaSize = script.number(2) % (largestArea + 1);
  const std::size_t area = areaStart + script.byte() % 8;
  model = line_buffer_model::Memory{expected, memorySize, area, area + areaSize};
  std::memset(expected, guardByte, memorySize);
  std::memset(expected + area, freshByte, areaSize);
  std::memset(expected + scratchStart, freshByte, scratchSize);
  std::memcpy(memory, expected, memorySize);
  hexUnderscores = 1;

  while (!script.done()) step(script);

  hexUnderscores = 1;
  return 0;
}
