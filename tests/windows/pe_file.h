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

struct File {
  std::uint16_t machine;    // 0x14C x86, 0x8664 x64
  std::uint16_t subsystem;  // 2 Windows GUI, 3 console
  std::vector<std::string> importedLibraries;
  std::vector<Resource> resources;
};

// Reads the file; an empty answer with `error` set when it is not a PE file
// this reader understands.
std::optional<File> read(const std::string& path, std::string& error);

}  // namespace pe
