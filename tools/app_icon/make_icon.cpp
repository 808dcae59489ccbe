// Writes the application icon, res/app.ico: one 32x32 image in 16 colours, drawn
// below as text, one character per pixel. The picture is a processor chip
// reading "x86" over the bits 0101: a low-level demo at a glance.
//
//   make_icon <output file>
//
// res/app.ico is committed; a test rebuilds it with this program and compares.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// '.' is transparent; a hexadecimal digit is an index into the palette.
const char* const picture[32] = {
    ".......77..77..77..77..77.......", ".......77..77..77..77..77.......",
    ".......77..77..77..77..77.......", ".......77..77..77..77..77.......",
    "....888888888888888888888888....", "....800000000000000000000008....",
    "....80FF00000000000000000008....", "777780F0000000000000000000087777",
    "77778000000000000000000000087777", "....8000000000AAA0000AA00008....",
    "....800000000A000A00A0000008....", "7777800A000A0A000A0A000000087777",
    "77778000A0A000AAA00AAAA000087777", "....80000A000A000A0A000A0008....",
    "....8000A0A00A000A0A000A0008....", "7777800A000A00AAA000AAA000087777",
    "77778000000000000000000000087777", "....800000000000000000000008....",
    "....800000000000000000000008....", "77778000EEE00E00EEE00E0000087777",
    "77778000E0E0EE00E0E0EE0000087777", "....8000E0E00E00E0E00E000008....",
    "....8000E0E00E00E0E00E000008....", "77778000EEE0EEE0EEE0EEE000087777",
    "77778000000000000000000000087777", "....800000000000000000000008....",
    "....800000000000000000000008....", "....888888888888888888888888....",
    ".......77..77..77..77..77.......", ".......77..77..77..77..77.......",
    ".......77..77..77..77..77.......", ".......77..77..77..77..77.......",
};

// The sixteen colours of the classic VGA palette, as blue, green, red.
const std::uint8_t palette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0x80}, {0x00, 0x80, 0x00}, {0x00, 0x80, 0x80},
    {0x80, 0x00, 0x00}, {0x80, 0x00, 0x80}, {0x80, 0x80, 0x00}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0x00, 0x00, 0xFF}, {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0xFF},
    {0xFF, 0x00, 0x00}, {0xFF, 0x00, 0xFF}, {0xFF, 0xFF, 0x00}, {0xFF, 0xFF, 0xFF}};

constexpr int size = 32;
constexpr std::uint32_t headerSize = 40;
constexpr std::uint32_t paletteSize = 16 * 4;
constexpr std::uint32_t colourBytes = size * size / 2;  // 4 bits a pixel
constexpr std::uint32_t maskBytes = size * size / 8;    // 1 bit a pixel, rows of 4 bytes
constexpr std::uint32_t imageSize = headerSize + paletteSize + colourBytes + maskBytes;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

int pixelIndex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // transparent: colour 0 under a set mask bit
}

std::vector<std::uint8_t> icon() {
  std::vector<std::uint8_t> out;
  // The icon directory: reserved, type 1 (icon), one image.
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  // Its one entry: 32x32, 16 colours, 1 plane, 4 bits a pixel, size, offset.
  out.push_back(size);
  out.push_back(size);
  out.push_back(16);
  out.push_back(0);
  put16(out, 1);
  put16(out, 4);
  put32(out, imageSize);
  put32(out, 6 + 16);
  // The image: a bitmap header whose height counts the colour rows and the
  // mask rows together.
  put32(out, headerSize);
  put32(out, size);
  put32(out, 2 * size);
  put16(out, 1);
  put16(out, 4);
  put32(out, 0);  // no compression
  put32(out, colourBytes + maskBytes);
  put32(out, 0);
  put32(out, 0);
  put32(out, 16);
  put32(out, 0);
  for (const auto& colour : palette) {
    out.insert(out.end(), colour, colour + 3);
    out.push_back(0);
  }
  // Rows are stored bottom up.
  for (int row = size - 1; row >= 0; --row)
    for (int column = 0; column < size; column += 2)
      out.push_back(pixelIndex(picture[row][column]) << 4 | pixelIndex(picture[row][column + 1]));
  for (int row = size - 1; row >= 0; --row)
    for (int column = 0; column < size; column += 8) {
      std::uint8_t bits = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (picture[row][column + bit] == '.') bits |= 0x80 >> bit;
      out.push_back(bits);
    }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon <output file>\n");
    return 2;
  }
  std::vector<std::uint8_t> bytes = icon();
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
