# The collection's programs, read from programs.txt at the root (the folder
# above this one), so that every list of them the build makes is that file's.
# Included by the project's CMakeLists.txt, by the ZIPs' CMake project for the
# programs alone and by the Wine suite's Windows driver. Sets
#   PROGRAMS                every program, in the file's order
#   PROGRAM_LESSONS         the lessons (kind lesson)
#   PROGRAM_FOLDERS         the folders that make them, each named once
#   PROGRAM_<name>_FOLDER   PROGRAM_<name>_KIND
#   PROGRAM_<name>_NEEDS    what it needs (a list: debug-window, registry)
# A line that is not four words, a kind or need the file does not define,
# or a program named twice stops the configuration, naming the line: a list
# the build cannot trust is worse than none.
get_filename_component(program_list_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(program_list_file ${program_list_root}/programs.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${program_list_file})

set(PROGRAMS)
set(PROGRAM_LESSONS)
set(PROGRAM_FOLDERS)
file(STRINGS ${program_list_file} program_list_lines)
set(program_list_line_number 0)
foreach(line IN LISTS program_list_lines)
  math(EXPR program_list_line_number "${program_list_line_number} + 1")
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(REGEX MATCHALL "[^ \t]+" words "${line}")
  list(LENGTH words count)
  if(count EQUAL 0)
    continue()
  endif()
  set(where "programs.txt:${program_list_line_number}")
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "${where}: a program's line is four words (name folder kind needs), not \"${line}\"")
  endif()
  list(GET words 0 name)
  list(GET words 1 folder)
  list(GET words 2 kind)
  list(GET words 3 needs)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "${where}: \"${name}\" is not a program's name (small letters, digits, _)")
  endif()
  if(name IN_LIST PROGRAMS)
    message(FATAL_ERROR "${where}: ${name} is named twice")
  endif()
  if(NOT kind MATCHES "^(lesson|extra)$")
    message(FATAL_ERROR "${where}: ${name}'s kind is lesson or extra, not \"${kind}\"")
  endif()
  if("${needs}" STREQUAL "-")
    set(needs "")
  endif()
  string(REPLACE "," ";" needs "${needs}")
  foreach(need IN LISTS needs)
    if(NOT need MATCHES "^(debug-window|registry)$")
      message(FATAL_ERROR "${where}: ${name} needs debug-window or registry (or - for nothing), "
        "not \"${need}\"")
    endif()
  endforeach()
  if(NOT EXISTS ${program_list_root}/${folder}/CMakeLists.txt)
    message(FATAL_ERROR "${where}: ${name}'s folder ${folder} has no CMakeLists.txt")
  endif()
  list(APPEND PROGRAMS ${name})
  if("${kind}" STREQUAL "lesson")
    list(APPEND PROGRAM_LESSONS ${name})
  endif()
  if(NOT folder IN_LIST PROGRAM_FOLDERS)
    list(APPEND PROGRAM_FOLDERS ${folder})
  endif()
  set(PROGRAM_${name}_FOLDER ${folder})
  set(PROGRAM_${name}_KIND ${kind})
  set(PROGRAM_${name}_NEEDS ${needs})
endforeach()
if(NOT PROGRAMS)
  message(FATAL_ERROR "programs.txt names no program")
endif()

# Every program of the list is made by its folder: called once every folder
# has been added, it names a line whose folder makes no such program.
function(check_program_list)
  foreach(name IN LISTS PROGRAMS)
    if(NOT TARGET ${name})
      message(FATAL_ERROR "programs.txt names ${name}, but ${PROGRAM_${name}_FOLDER}/CMakeLists.txt "
        "makes no program of that name (add_program(${name} ...))")
    endif()
  endforeach()
endfunction()
