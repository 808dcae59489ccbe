/*
 * Loads a whole executable into memory and picks out its machine, subsystem, imports, resources,
 * SafeSEH handlers and symbols by fixed offsets. Number reads go through one bounds-checked
 * accessor that, instead of throwing, returns 0 and clears a flag which stays cleared, so the
 * entry point can run the table readers first and test the flag once at the end. The section list
 * has to be filled before those readers run, because they turn relative virtual addresses into
 * file offsets through it.
 */
#include "tests/windows/pe_file.h"

#include <fstream>
#include <iterator>

namespace pe {

namespace {

struct Bytes {
  std::vector<std::uint8_t> data;
  bool ok = true;

  // Builds the value from the highest byte down, since the file is little-endian: bytes 4D 5A give
  // 0x5A, then 0x5A4D.
  std::uint32_t get(std::size_t offset, int size) {
    if (offset + size > data.size()) {
      ok = false;
      return 0;
    }
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | data[offset + i];
    return value;
  }
  std::uint16_t u16(std::size_t offset) { return static_cast<std::uint16_t>(get(offset, 2)); }
  std::uint32_t u32(std::size_t offset) { return get(offset, 4); }
};

struct Section {
  std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

struct Reader {
  Bytes bytes;
  std::vector<Section> sections;

  // File offset of a relative virtual address, or 0 when it lies in no section.
  std::size_t offsetOf(std::uint32_t rva) {
    for (const auto& s : sections) {
      // The larger size counts, as either may exceed the other: raw data is padded to the file
      // alignment, and memory may extend past the raw data. With virtualAddress 0x1000 and
      // rawOffset 0x400, RVA 0x1010 gives 0x410.
      std::uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
      if (rva >= s.virtualAddress && rva < s.virtualAddress + extent)
        return rva - s.virtualAddress + s.rawOffset;
    }
    return 0;
  }

  // Stops at a NUL or at the end of the data; reaching the end does not clear `ok`.
  std::string textAt(std::size_t offset) {
    std::string text;
    while (offset < bytes.data.size() && bytes.data[offset] != 0) text += bytes.data[offset++];
    return text;
  }

  void readImports(std::uint32_t rva, File& file) {
    if (rva == 0) return;
    for (std::size_t entry = offsetOf(rva); entry != 0; entry += 20) {
      std::uint32_t nameRva = bytes.u32(entry + 12);
      // The import table has no count; a descriptor without a name RVA ends it.
      if (!bytes.ok || nameRva == 0) break;
      file.importedLibraries.push_back(textAt(offsetOf(nameRva)));
    }
  }

  // Resource directory entries carry a numeric id or the offset of a
  // length-prefixed UTF-16 name (ASCII names only here).
  std::string entryName(std::size_t base, std::uint32_t nameField) {
    // The high bit tells a name from an id; the other 31 bits are then an offset from the start of
    // the resource section's directory, not an RVA.
    if (!(nameField & 0x80000000u)) return "#" + std::to_string(nameField);
    std::size_t at = base + (nameField & 0x7FFFFFFFu);
    std::uint16_t length = bytes.u16(at);
    std::string name;
    for (std::uint16_t i = 0; i < length; ++i) name += static_cast<char>(bytes.u16(at + 2 + 2 * i));
    return name;
  }

  // The load configuration of a 32-bit file: its SafeSEH table (a virtual
  // address and a count, at offsets 64 and 68) lists the only handlers the
  // system will call.
  void readSafeSeh(std::uint32_t rva, std::uint32_t size, std::uint32_t imageBase, File& file) {
    // 72 is the end of the count field (68 + 4), so a shorter configuration has no SafeSEH fields
    // and leaves the optional unset.
    if (rva == 0 || size < 72) return;
    const std::size_t config = offsetOf(rva);
    if (config == 0 || bytes.u32(config) < 72) return;
    const std::uint32_t table = bytes.u32(config + 64);
    const std::uint32_t count = bytes.u32(config + 68);
    if (table == 0) return;
    std::vector<std::uint32_t> handlers;
    // The table's address includes the image base, but its entries are already RVAs and are kept
    // as read.
    const std::size_t at = offsetOf(table - imageBase);
    for (std::uint32_t i = 0; i < count && at != 0; ++i) handlers.push_back(bytes.u32(at + 4 * i));
    file.safeSehHandlers = handlers;
  }

  // The COFF symbol table: 18-byte entries, long names in the string table
  // that follows them.
  void readSymbols(std::size_t table, std::uint32_t count, File& file) {
    if (table == 0) return;
    const std::size_t strings = table + 18 * std::size_t{count};
    for (std::uint32_t i = 0; i < count && bytes.ok; ++i) {
      const std::size_t entry = table + 18 * std::size_t{i};
      if (entry + 18 > bytes.data.size()) break;
      std::string name;
      if (bytes.u32(entry) == 0) {
        name = textAt(strings + bytes.u32(entry + 4));
      } else {
        // A name of exactly 8 characters has no NUL, hence the limit on the count.
        for (int c = 0; c < 8 && bytes.data[entry + c] != 0; ++c) name += bytes.data[entry + c];
      }
      const auto section = static_cast<std::int16_t>(bytes.u16(entry + 12));
      // Section numbers start at 1; zero and negative ones mark undefined, absolute or debug
      // symbols, which have no address here.
      if (section > 0 && static_cast<std::size_t>(section) <= sections.size())
        file.symbols.push_back(
            Symbol{name, sections[section - 1].virtualAddress + bytes.u32(entry + 8)});
      // `count` includes auxiliary records, so they must be skipped or they would be read as
      // symbols.
      i += bytes.data[entry + 17];  // auxiliary entries
    }
  }

  // Walks three directory levels: type, name, language. A target's high bit marks a subdirectory.
  // Directory offsets are relative to `base`, whereas the data itself is located by an RVA.
  void readResources(std::uint32_t rva, File& file) {
    if (rva == 0) return;
    const std::size_t base = offsetOf(rva);
    auto entries = [&](std::size_t directory) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
      int count = bytes.u16(directory + 12) + bytes.u16(directory + 14);
      for (int i = 0; i < count && bytes.ok; ++i)
        list.emplace_back(bytes.u32(directory + 16 + 8 * i), bytes.u32(directory + 20 + 8 * i));
      return list;
    };
    for (auto [typeField, typeTarget] : entries(base)) {
      if (!(typeTarget & 0x80000000u)) continue;
      for (auto [nameField, nameTarget] : entries(base + (typeTarget & 0x7FFFFFFFu))) {
        if (!(nameTarget & 0x80000000u)) continue;
        for (auto [languageField, dataEntry] : entries(base + (nameTarget & 0x7FFFFFFFu))) {
          std::size_t entry = base + dataEntry;
          std::size_t data = offsetOf(bytes.u32(entry));
          std::uint32_t size = bytes.u32(entry + 4);
          if (!bytes.ok || data == 0 || data + size > bytes.data.size()) continue;
          file.resources.push_back(Resource{
              typeField & 0x80000000u ? 0 : typeField, entryName(base, nameField), languageField,
              std::vector<std::uint8_t>(bytes.data.begin() + data,
                                        bytes.data.begin() + data + size)});
        }
      }
    }
  }
};

}  // namespace

std::optional<File> read(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  Reader reader;
  reader.bytes.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  Bytes& b = reader.bytes;
  // A file too short for this read yields 0 and so gets this error, not the "cut short" one.
  if (b.u16(0) != 0x5A4D) {
    error = path + " has no MZ header";
    return std::nullopt;
  }
  const std::size_t header = b.u32(0x3C);
  if (b.u32(header) != 0x00004550) {
    error = path + " has no PE signature";
    return std::nullopt;
  }
  File file{};
  file.machine = b.u16(header + 4);
  const int sectionCount = b.u16(header + 6);
  // 4 signature bytes plus the 20-byte COFF header.
  const std::size_t optional = header + 24;
  const std::size_t optionalSize = b.u16(header + 20);
  const bool plus = b.u16(optional) == 0x20B;
  file.subsystem = b.u16(optional + 68);
  file.dllCharacteristics = b.u16(optional + 70);
  // PE32+ widens four stack and heap sizes to 8 bytes, which moves the directories 16 bytes on;
  // the fields at 68 and 70 stay put.
  const std::size_t directories = optional + (plus ? 112 : 96);
  for (int i = 0; i < sectionCount; ++i) {
    std::size_t s = optional + optionalSize + 40 * i;
    reader.sections.push_back(Section{b.u32(s + 12), b.u32(s + 8), b.u32(s + 20), b.u32(s + 16)});
  }
  // Directory entries take 8 bytes: imports are entry 1, resources entry 2, the load configuration
  // entry 10.
  reader.readImports(b.u32(directories + 8), file);
  reader.readResources(b.u32(directories + 16), file);
  if (!plus)
    reader.readSafeSeh(b.u32(directories + 80), b.u32(directories + 84), b.u32(optional + 28),
                       file);
  reader.readSymbols(b.u32(header + 12), b.u32(header + 16), file);
  if (!b.ok) {
    error = path + " is cut short";
    return std::nullopt;
  }
  return file;
}

}  // namespace pe
