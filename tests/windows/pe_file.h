// A small reader of Windows executables (PE files): what the checks of the
// Windows builds need to know, read from the file itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pe {

struct Resource {
  std::uint32_t type;      // numeric type, e.g. 14 for an icon group
  std::string name;        // the entry's name, or "#<id>" for a numeric one
  std::uint32_t language;  // e.g. 1033
  std::vector<std::uint8_t> data;
};

struct Symbol {
  std::string name;  // as the linker keeps it (mangled, decorated)
  std::uint32_t rva;
};

struct File {
  std::uint16_t machine;    // 0x14C x86, 0x8664 x64
  std::uint16_t subsystem;  // 2 Windows GUI, 3 console
  std::uint16_t dllCharacteristics;
  std::vector<std::string> importedLibraries;
  std::vector<Resource> resources;
  // 32-bit files: the handlers of the load configuration's SafeSEH table
  // (relative addresses); empty when the file has no such table.
  std::optional<std::vector<std::uint32_t>> safeSehHandlers;
  std::vector<Symbol> symbols;  // the COFF symbol table, when the file keeps one
};

// DllCharacteristics: the file declares that it uses no structured exception
// handler, so none of its handlers may be called.
inline constexpr std::uint16_t noSeh = 0x0400;

// Reads the file; an empty answer with `error` set when it is not a PE file
// this reader understands.
std::optional<File> read(const std::string& path, std::string& error);

}  // namespace pe
