// Where the Windows builds are; the programs they must hold are
// program_list::names(), the list in programs.txt. The checks of the Windows
// builds run after scripts/test.sh has built them; the builds' root folder may
// be moved with WINDOWS_BUILD_ROOT.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "program_list.h"

namespace windows_builds {

// The debug window the MMX demos write to, shipped beside them.
inline const std::string debugWindow = "quillpad";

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
