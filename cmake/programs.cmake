# How a program of the collection is compiled and linked. Included by the
# project's CMakeLists.txt, and by the CMake project for the programs alone
# that the Windows ZIPs carry (packaging/zip/), so that a learner's rebuild
# from the ZIP makes the same programs. Expects LINUX_STANDINS (ON for the
# Linux build) and the service families the programs link (windows_services,
# registry_services, processor_query, program_start) to be defined by the
# project that includes it.

# Compile flags of the programs' own code and of the stand-ins: no exceptions
# and no run-time type information, so that a program needs nothing of the C++
# run-time library at all.
add_library(program_flags INTERFACE)
target_compile_options(program_flags INTERFACE -Wall -Wextra -fno-exceptions -fno-rtti)

# Sources name each other from the project's root: "runtime/program_frame.h".
include_directories(${PROJECT_SOURCE_DIR})

# The build, as the stepping view's listings and step name it (tools/step/).
if(NOT WIN32)
  set(STEP_BUILD "Linux x86-64")
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(STEP_BUILD "Windows x64")
else()
  set(STEP_BUILD "Windows x86")
endif()

# One executable per program, named as the deliverable, in bin/:
#   add_program(<name> SOURCES <entry point source> LIBRARIES <system code it uses>)
# The LIBRARIES name the program's own libraries and the families of services
# it calls; platform/CMakeLists.txt decides what answers those calls.
#
# The program's own code is compiled once, with the programs' flags, into the
# object library <name>_code, which carries the program's LIBRARIES: the
# program links it, and so do its tests (tests/CMakeLists.txt), so that they
# test the very object that ships.
function(add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 PROGRAM "" "" "SOURCES;LIBRARIES")
  add_library(${name}_code OBJECT ${PROGRAM_SOURCES})
  target_link_libraries(${name}_code PUBLIC ${PROGRAM_LIBRARIES} PRIVATE program_flags)
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${name}_code program_start windows_services)
  if(LINUX_STANDINS)
    # Leave out every shared library the program does not use (libstdc++ in particular).
    target_link_options(${name} PRIVATE -Wl,--as-needed)
  else()
    # A standalone GUI program carrying the collection's icon: no console
    # window, the C and C++ run-time linked in.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/res/app.rc)
    target_link_options(${name} PRIVATE -mwindows -static)
  endif()
  # The stepping view's listing of the program, PROGRAM.lst beside it, made
  # afresh from every program the build links.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> "-DBUILD=${STEP_BUILD}"
            -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY}
            -P ${PROJECT_SOURCE_DIR}/tools/step/make_listing.cmake
    COMMENT "Making the stepping view's listing of ${name}"
    VERBATIM)
endfunction()
