/*
 * Moves whole files between disk and strings through binary streams, so bytes pass unchanged; a
 * write replaces the old content and closes the file before returning.
 */
#include "tests/support/files.h"

#include <fstream>
#include <sstream>

namespace files {

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace files
