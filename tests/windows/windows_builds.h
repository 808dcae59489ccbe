// Where the Windows builds are and which programs they must hold. The checks
// of the Windows builds run after scripts/test.sh has built them; the builds'
// root folder may be moved with WINDOWS_BUILD_ROOT.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "program_list.h"

namespace windows_builds {

// The debug window the MMX demos write to, shipped beside them.
inline const std::string debugWindow = "quillpad";

// Every program of the collection, as programs.txt lists them.
inline std::vector<std::string> allPrograms() {
  return program_list::names();
}

inline std::string root() {
  const char* moved = std::getenv("WINDOWS_BUILD_ROOT");
  return moved != nullptr && *moved != '\0' ? moved : WINDOWS_BUILD_ROOT_DEFAULT;
}

inline std::string programPath(const std::string& preset, const std::string& program) {
  return root() + "/" + preset + "/bin/" + program + ".exe";
}

// The program frame's test programs (a raise, a processor fault).
inline std::string testProgramPath(const std::string& preset, const std::string& program) {
  return root() + "/" + preset + "/test-programs/" + program + ".exe";
}

}  // namespace windows_builds
