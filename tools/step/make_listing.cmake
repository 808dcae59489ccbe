# Makes the stepping view's listing of a program the build has just made:
# PROGRAM.lst beside PROGRAM (beside PROGRAM.exe on Windows), the one file
# step reads to know the program's instructions, its names and where they lie.
#
#   cmake -DPROGRAM=<the program file> -DBUILD="<the build, as step names it>"
#         -DOBJDUMP=<objdump> -DNM=<nm> -DOBJCOPY=<objcopy> -P make_listing.cmake
#
# The instruction text is the toolchain's own objdump's, as the program pages
# and the machine-code tests read it: one source of instruction text
# everywhere, on every build (no disassembler library is packaged for the
# three builds). The script runs in CMake alone, so that it works wherever the
# build does (MSYS2 too: no shell, no Python).
#
# Only what the view needs goes in: WinMain and every routine of the
# program's own that it reaches by a direct call or names (showBox,
# copyBlocks, mmxSupported, the program frame's routines...), each in both
# syntaxes, and the names those routines refer to: the routines they call
# that are no routine of the program's own (on Linux the stand-ins of the
# Windows services, MessageBoxA...), their data (num1, phrase,
# destinationBuffer...) with its size, and on Windows the import slots of the
# services. Not the C run-time the program is linked with.
#
# The listing names its program by what survives stripping (the packages
# strip the programs): the program's file name, the build, and the SHA-256 of
# the bytes of its code section, .text. step refuses a listing whose program
# is not the file beside it.
#
# The format (tools/step/listing.h reads it), one record a line:
#   # ...                          a comment
#   listing 1                      the format's version
#   program NAME                   the program file's name (mmx_arith, mmx_arith.exe)
#   build BUILD                    Linux x86-64, Windows x86, Windows x64
#   code SIZE SHA256               .text: its size in bytes and its SHA-256
#   image-base ADDRESS             where the listing's addresses assume the
#                                  program's first byte (0 for a Linux PIE)
#   objdump VERSION                the first line of objdump --version
#   function ADDRESS SIZE NAME     a routine whose instructions follow
#   entry ADDRESS SIZE NAME        a routine called, its instructions left out
#   data ADDRESS SIZE NAME         data named by the routines
#   import ADDRESS NAME            an import slot: the address of a service
#   intel / att                    objdump's lines of the routines, in that syntax,
#                                  as objdump writes them, up to the next record
# Addresses and sizes are hexadecimal, as objdump and nm write them.
cmake_minimum_required(VERSION 3.25)

foreach(setting PROGRAM BUILD OBJDUMP NM OBJCOPY)
  if(NOT DEFINED ${setting} OR "${${setting}}" STREQUAL "")
    message(FATAL_ERROR "make_listing.cmake: -D${setting}=... is not given")
  endif()
endforeach()

get_filename_component(program_name "${PROGRAM}" NAME)
string(REGEX REPLACE "\\.exe$" "" listing_stem "${PROGRAM}")
set(OUTPUT "${listing_stem}.lst")

# strip_zeros(<variable>): a hexadecimal number without its leading zeros
# ("00404044" -> "404044", "0000" -> "0").
macro(strip_zeros variable)
  if("${${variable}}" MATCHES "^0*(.+)$")
    set(${variable} "${CMAKE_MATCH_1}")
  endif()
endmacro()

function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "make_listing.cmake: ${command} failed: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_tool(intel_text ${OBJDUMP} -d --no-show-raw-insn -C -M intel "${PROGRAM}")
run_tool(att_text ${OBJDUMP} -d --no-show-raw-insn -C -M att "${PROGRAM}")
# -n: by address, so that a symbol without a size (a Windows program's) ends
# where the next begins.
run_tool(symbol_text ${NM} -C -S -n "${PROGRAM}")
run_tool(section_text ${OBJDUMP} -h "${PROGRAM}")
run_tool(header_text ${OBJDUMP} -p "${PROGRAM}")
run_tool(version_text ${OBJDUMP} --version)

# --- the code section, and the program's identity ----------------------------

if(NOT section_text MATCHES "\n *[0-9]+ \\.text +([0-9a-f]+) ")
  message(FATAL_ERROR "make_listing.cmake: ${PROGRAM} has no .text section")
endif()
set(code_size_hex "${CMAKE_MATCH_1}")
strip_zeros(code_size_hex)
math(EXPR code_size "0x${code_size_hex}")
set(code_copy "${OUTPUT}.text")
run_tool(ignored ${OBJCOPY} -O binary --only-section=.text "${PROGRAM}" "${code_copy}")
file(SIZE "${code_copy}" copied_size)
file(SHA256 "${code_copy}" code_hash)
file(REMOVE "${code_copy}")
if(NOT copied_size EQUAL code_size)
  message(FATAL_ERROR "make_listing.cmake: objcopy gave ${copied_size} bytes of .text, "
                      "objdump says ${code_size}")
endif()

# Where the addresses assume the program's first byte: a Windows program's
# ImageBase; the lowest loaded address of a Linux program (0 for a PIE).
if(header_text MATCHES "\nImageBase[ \t]+([0-9a-fA-F]+)")
  set(image_base "${CMAKE_MATCH_1}")
elseif(header_text MATCHES "LOAD off +0x[0-9a-f]+ vaddr 0x([0-9a-f]+)")
  set(image_base "${CMAKE_MATCH_1}")
else()
  message(FATAL_ERROR "make_listing.cmake: no image base in objdump -p of ${PROGRAM}")
endif()
strip_zeros(image_base)

string(REGEX MATCH "^[^\n]*" objdump_version "${version_text}")

# --- nm's symbols, by name and by address -------------------------------------
#
# sym_<name> holds "ADDRESS;SIZE;TYPE"; at_<address> the name at that address.
# Addresses without their leading zeros, so that "0x404044" in an instruction
# finds "00404044" of nm.

string(REPLACE ";" "\\;" symbol_text "${symbol_text}")
string(REPLACE "\n" ";" symbol_lines "${symbol_text}")
set(unsized)
foreach(line IN LISTS symbol_lines)
  if(NOT line MATCHES "^([0-9a-f]+) (([0-9a-f]+) )?([A-Za-z]) (.+)$")
    continue()
  endif()
  set(address "${CMAKE_MATCH_1}")
  set(size "${CMAKE_MATCH_3}")
  set(type "${CMAKE_MATCH_4}")
  set(name "${CMAKE_MATCH_5}")
  strip_zeros(address)
  strip_zeros(size)
  if(type MATCHES "^[Uwv]$")
    continue()
  endif()
  # A symbol without a size ends where the next one at a higher address begins.
  if(unsized)
    math(EXPR here "0x${address}")
    set(still)
    foreach(waiting IN LISTS unsized)
      set(entry "${sym_${waiting}}")
      list(GET entry 0 start)
      math(EXPR start "0x${start}")
      if(here GREATER start)
        math(EXPR length "${here} - ${start}" OUTPUT_FORMAT HEXADECIMAL)
        string(REGEX REPLACE "^0x" "" length "${length}")
        list(REMOVE_AT entry 1)
        list(INSERT entry 1 "${length}")
        set("sym_${waiting}" "${entry}")
      else()
        list(APPEND still "${waiting}")
      endif()
    endforeach()
    set(unsized "${still}")
  endif()
  if(DEFINED "sym_${name}")
    continue()  # the first of two symbols of one name (two files' statics)
  endif()
  if(size STREQUAL "")
    set(size 0)
    list(APPEND unsized "${name}")
  endif()
  set("sym_${name}" "${address};${size};${type}")
  if(NOT DEFINED "at_${address}")
    set("at_${address}" "${name}")
  endif()
endforeach()

# --- the routines: WinMain and what it reaches ---------------------------------

# block_of(<text> <name> <out> <out_start> <out_end>): objdump's lines of the
# routine (its header line and its instructions), its address, and where what
# follows it begins ("" when nothing does).
function(block_of text name out out_start out_end)
  set(${out} "" PARENT_SCOPE)
  string(FIND "${text}" " <${name}>:\n" at)
  if(at EQUAL -1)
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${at} before)
  string(FIND "${before}" "\n" line_start REVERSE)
  math(EXPR line_start "${line_start} + 1")
  math(EXPR address_length "${at} - ${line_start}")
  string(SUBSTRING "${text}" ${line_start} ${address_length} start)
  string(SUBSTRING "${text}" ${line_start} -1 rest)
  string(FIND "${rest}" "\n\n" block_end)
  if(block_end EQUAL -1)
    set(block "${rest}")
    set(following "")
  else()
    string(SUBSTRING "${rest}" 0 ${block_end} block)
    math(EXPR after "${block_end} + 2")
    string(SUBSTRING "${rest}" ${after} 40 following)
  endif()
  set(next "")
  if(following MATCHES "^([0-9a-f]+) <")
    set(next "${CMAKE_MATCH_1}")
  endif()
  strip_zeros(start)
  strip_zeros(next)
  set(${out} "${block}\n" PARENT_SCOPE)
  set(${out_start} "${start}" PARENT_SCOPE)
  set(${out_end} "${next}" PARENT_SCOPE)
endfunction()

# The program's own routines are C++ routines: their names end with their
# parameter list. A name without one is a C routine (the stand-ins of the
# Windows services, the C library), which the view does not step through.
function(is_own_routine name out)
  if(name MATCHES "\\)( const)?(@[0-9]+)?$" AND NOT name MATCHES "^(std::|__|operator|_)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# WinMain: C++ on Linux (WinMain(HINSTANCE__*, ...)), WinMain@16 (x86 stdcall,
# which objdump writes _WinMain@16) or WinMain on Windows.
if(intel_text MATCHES " <((_?WinMain@[0-9]+)|(WinMain(\\([^>]*\\))?))>:\n")
  set(waiting "${CMAKE_MATCH_1}")
else()
  message(FATAL_ERROR "make_listing.cmake: ${PROGRAM} has no WinMain")
endif()

set(routines)
set(named)
set(intel_blocks "")
set(att_blocks "")
set(records "")
while(waiting)
  list(POP_FRONT waiting name)
  if(name IN_LIST routines)
    continue()
  endif()
  list(APPEND routines "${name}")
  block_of("${intel_text}" "${name}" intel_block start next)
  block_of("${att_text}" "${name}" att_block att_start att_next)
  if(intel_block STREQUAL "" OR att_block STREQUAL "")
    continue()
  endif()
  # The routine's size: nm's (Linux), else up to what follows it.
  set(size 0)
  if(DEFINED "sym_${name}")
    list(GET "sym_${name}" 1 size)
  endif()
  if(size STREQUAL "0" AND NOT next STREQUAL "")
    math(EXPR size "0x${next} - 0x${start}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" size "${size}")
  endif()
  string(APPEND records "function ${start} ${size} ${name}\n")
  string(APPEND intel_blocks "${intel_block}")
  string(APPEND att_blocks "${att_block}")

  # What it names: "<name>" and "<name+0x12>" (calls, jumps, rip-relative
  # data), and absolute addresses (a 32-bit program's data and import slots).
  string(REGEX MATCHALL "<[^>\n]+>" references "${intel_block}")
  string(REGEX MATCHALL "0x[0-9a-f]+" numbers "${intel_block}")
  foreach(number IN LISTS numbers)
    string(SUBSTRING "${number}" 2 -1 number)
    strip_zeros(number)
    string(LENGTH "${number}" digits)
    # Below 0x1000 lie the file's headers: a number that small is no address
    # of the program's (an offset, a count, a mask).
    if(digits GREATER 3 AND DEFINED "at_${number}")
      list(APPEND references "<${at_${number}}>")
    endif()
  endforeach()
  foreach(reference IN LISTS references)
    string(REGEX REPLACE "^<(.*)>$" "\\1" reference "${reference}")
    string(REGEX REPLACE "\\+0x[0-9a-f]+$" "" reference "${reference}")
    is_own_routine("${reference}" own)
    if(own)
      list(APPEND waiting "${reference}")
    elseif(NOT reference IN_LIST named)
      list(APPEND named "${reference}")
    endif()
  endforeach()
endwhile()

# The names the routines refer to that are not routines of their own.
foreach(name IN LISTS named)
  # Not a section's own symbol (.rdata), nor a PLT stub (memcpy@plt).
  if(name IN_LIST routines OR NOT DEFINED "sym_${name}" OR name MATCHES "@plt$|^\\.")
    continue()
  endif()
  set(entry "${sym_${name}}")
  list(GET entry 0 address)
  list(GET entry 1 size)
  list(GET entry 2 type)
  if(type STREQUAL "I" OR name MATCHES "^_?_imp_")
    # An import slot: _imp__MessageBoxA@16 (x86), __imp_MessageBoxA (x64).
    string(REGEX REPLACE "^_?_imp__?" "" service "${name}")
    string(REGEX REPLACE "@[0-9]+$" "" service "${service}")
    string(APPEND records "import ${address} ${service}\n")
  elseif(type MATCHES "^[Tt]$")
    string(APPEND records "entry ${address} ${size} ${name}\n")
  elseif(type MATCHES "^[BbDdGgRrSs]$")
    string(APPEND records "data ${address} ${size} ${name}\n")
  endif()
endforeach()

file(WRITE "${OUTPUT}"
  "# The stepping view's listing of ${program_name}, made by the build from the program it\n"
  "# made (tools/step/make_listing.cmake): step reads it, and refuses it for any\n"
  "# other program file.\n"
  "listing 1\n"
  "program ${program_name}\n"
  "build ${BUILD}\n"
  "code ${code_size_hex} ${code_hash}\n"
  "image-base ${image_base}\n"
  "objdump ${objdump_version}\n"
  "${records}"
  "intel\n${intel_blocks}"
  "att\n${att_blocks}")
