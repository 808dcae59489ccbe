// Whole files as bytes, for the tests' fixtures and what the programs wrote.
#pragma once

#include <filesystem>
#include <string>

namespace files {

// The file's bytes; "" when it cannot be read.
std::string read(const std::filesystem::path& path);
// Writes the bytes, making the folders above the file first.
void write(const std::filesystem::path& path, const std::string& bytes);

}  // namespace files
