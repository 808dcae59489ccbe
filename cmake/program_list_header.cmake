# The list of the programs for the C++ of the tools and tests: the target
# program_list gives them "program_list.h", written from programs.txt
# (cmake/program_list.cmake read it) whenever the file changes.
set(program_list_entries "")
foreach(name IN LISTS PROGRAMS)
  # Quoted, so that if() compares the words, not variables of those names.
  set(is_lesson false)
  set(writes_to_debug_window false)
  set(uses_registry false)
  if("${PROGRAM_${name}_KIND}" STREQUAL "lesson")
    set(is_lesson true)
  endif()
  if("debug-window" IN_LIST PROGRAM_${name}_NEEDS)
    set(writes_to_debug_window true)
  endif()
  if("registry" IN_LIST PROGRAM_${name}_NEEDS)
    set(uses_registry true)
  endif()
  string(APPEND program_list_entries "    {\"${name}\", \"${PROGRAM_${name}_FOLDER}\", "
    "${is_lesson}, ${writes_to_debug_window}, ${uses_registry}},\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/program_list.h CONTENT [=[
// Written by the build from programs.txt: edit that file, not this one.
#pragma once

#include <string>
#include <vector>

namespace program_list {

struct Program {
  const char* name;
  const char* folder;        // whose CMakeLists.txt makes it
  bool lesson;               // one of the lessons, with its page (else an extra)
  bool writesToDebugWindow;  // its lines also go to the debug window
  bool usesRegistry;         // it reads or writes the registry
};

inline constexpr Program programs[] = {
@program_list_entries@};

// Every program's name, in the list's order.
inline std::vector<std::string> names() {
  std::vector<std::string> all;
  for (const Program& program : programs) all.emplace_back(program.name);
  return all;
}

}  // namespace program_list
]=] @ONLY)
add_library(program_list INTERFACE)
target_include_directories(program_list INTERFACE ${CMAKE_BINARY_DIR}/generated)
