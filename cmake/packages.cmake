# What `cmake --install` installs and what `cpack --preset <preset>` packs:
#   windows-x86, windows-x64  lowlevel-demos-<version>-win32.zip / -win64.zip: the
#                             eight programs, the extra frame_demo, quillpad.exe,
#                             step.exe (the stepping view, a console program) with
#                             its processors and each program's listing, and
#                             README.txt in one folder, with the pages and the
#                             programs' source beside them (below)
#   linux                     lowlevel-demos-<version>-linux-x86_64.tar.gz and
#                             lowlevel-demos_<version>_amd64.deb, laid out alike
#                             (under /usr in the .deb): the eight programs,
#                             frame_demo and quillpad in lib/lowlevel-demos/, with
#                             step, the stepping view, its processors and each
#                             program's listing beside them, and
#                             bin/lowlevel-demos, the one command that starts them
#                             by name; a manual page for it and for each program
#                             in share/man/man1/; in share/doc/lowlevel-demos/ the
#                             README and the pages as Markdown, the pages (from
#                             index.html) and the
#                             source (below), the copyright file and the changelog
# Every package carries the pages as HTML (index.html, docs/*.html, made from
# the Markdown at build time with pandoc) with their pictures, and the source of
# the programs' own folders, so that a learner reads each program beside it.
# The tests' own programs are not installed.
set(deliverables ${PROGRAMS})
# Each lesson has its page, which every package carries as HTML.
foreach(program IN LISTS PROGRAM_LESSONS)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/docs/${program}.md)
    message(FATAL_ERROR "${program} is a lesson (programs.txt) and has no page: every package "
      "carries each lesson's page, made from docs/${program}.md, which is missing")
  endif()
endforeach()
set(package_name lowlevel-demos)

# The folders a learner reads a program from: the programs' own folders and
# the icon; on Linux also our declarations of the Windows services, which the
# programs there are built against (Windows has its own).
set(shipped_source runtime diag probe demos res)
if(NOT WIN32)
  list(APPEND shipped_source platform/include)
endif()

if(WIN32)
  set(doc_destination .)
else()
  set(doc_destination share/doc/${package_name})
endif()

# The pages as HTML, beside the Markdown they are made from; links between
# pages lead to the HTML, a link to a file the package does not hold becomes
# plain text (packaging/page_links.lua).
find_program(PANDOC pandoc)
# A package's pages start from an index made for it, in place of the README,
# which is written for a checkout of the source tree: the ZIPs' index is
# Windows-first (what is in the folder, starting the programs and step.exe,
# changing and building a program from the folder), the Linux packages'
# Linux-first. Links of the pages to the README lead to the index, which has
# the places they name. (The index is configured below, with the package.)
file(GLOB page_names CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/docs/*.md)
set(html_pages)
if(PANDOC)
  list(JOIN shipped_source " " shipped_list)
  # The index in pandoc's own Markdown, which names its places ({#the-programs}).
  foreach(page index.md ${page_names})
    if(page STREQUAL "index.md")
      set(markdown ${CMAKE_BINARY_DIR}/packaging/index.md)
      set(dialect markdown)
    else()
      set(markdown ${PROJECT_SOURCE_DIR}/${page})
      set(dialect gfm)
    endif()
    string(REGEX REPLACE "\\.md$" ".html" html_page ${CMAKE_BINARY_DIR}/pages/${page})
    get_filename_component(html_folder ${html_page} DIRECTORY)
    file(RELATIVE_PATH stylesheet ${html_folder} ${CMAKE_BINARY_DIR}/pages/pages.css)
    add_custom_command(OUTPUT ${html_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${html_folder}
      COMMAND ${CMAKE_COMMAND} -E env PAGE=${page} "SHIPPED=index.md docs ${shipped_list}"
              README_PAGE=index.md
              ${PANDOC} --from ${dialect} --to html5 --standalone
              --lua-filter ${PROJECT_SOURCE_DIR}/packaging/page_links.lua --css ${stylesheet}
              --output ${html_page} ${markdown}
      DEPENDS ${markdown} ${PROJECT_SOURCE_DIR}/packaging/page_links.lua
      COMMENT "Making the page ${page} as HTML"
      VERBATIM)
    list(APPEND html_pages ${html_page})
    # Each page the build makes, by name: a page left in the folder by an
    # older build (README.html) is not shipped.
    get_filename_component(page_folder ${page} DIRECTORY)
    install(FILES ${html_page} DESTINATION ${doc_destination}/${page_folder})
  endforeach()
  # The stylesheet every page links, at the top of the pages' folder.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/pages.css ${CMAKE_BINARY_DIR}/pages/pages.css
                 COPYONLY)
  add_custom_target(pages_html ALL DEPENDS ${html_pages})
  install(FILES ${CMAKE_BINARY_DIR}/pages/pages.css DESTINATION ${doc_destination})
else()
  message(WARNING
    "pandoc is not installed, so the pages are not made as HTML and the packages "
    "(cpack, cmake --install) cannot be made; the programs and the tests build all the "
    "same. To make the packages, install it (apt-get install pandoc) and configure again.")
  install(CODE "message(FATAL_ERROR \"The packages carry the pages as HTML, made with pandoc, \"
                \"which this build did not find: install it (apt-get install pandoc) and \"
                \"configure again.\")")
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/pictures DESTINATION ${doc_destination}/docs)
foreach(folder ${shipped_source})
  get_filename_component(parent ${folder} DIRECTORY)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${doc_destination}/${parent})
endforeach()

# Beside the programs, what step reads: each program's listing, made when the
# program was linked, and the named processors' answers. The packages strip
# the programs; a listing names its program by its code, which stripping
# leaves as it is.
if(WIN32)
  set(step_destination .)
else()
  set(step_destination lib/${package_name})
endif()
foreach(program ${deliverables})
  install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${program}.lst DESTINATION ${step_destination})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/tools/step/step-processors.txt
        DESTINATION ${step_destination})

# A ZIP builds its programs as it is unpacked: beside their sources, a CMake
# project for the programs alone (packaging/zip/), with the project's presets
# for MSYS2's shells and what it shares with this project's build.
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/zip/CMakeLists.txt.in
                 ${CMAKE_BINARY_DIR}/packaging/zip/CMakeLists.txt @ONLY)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/CMakePresets.json
            -DOUTPUT=${CMAKE_BINARY_DIR}/packaging/zip/CMakePresets.json
            -P ${PROJECT_SOURCE_DIR}/packaging/zip/zip_presets.cmake
    COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/CMakePresets.json)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/zip/CMakeLists.txt
                ${CMAKE_BINARY_DIR}/packaging/zip/CMakePresets.json DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/programs.cmake
                ${PROJECT_SOURCE_DIR}/cmake/program_list.cmake DESTINATION cmake)
  install(FILES ${PROJECT_SOURCE_DIR}/programs.txt DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/step/make_listing.cmake DESTINATION tools/step)
endif()

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(package_system win64)
    set(windows_kind "64-bit Windows (x64)")
    set(step_calls "in RCX, RDX and R8, with 32 bytes of shadow space above them")
    set(msys2_shell MINGW64)
    set(msys2_preset msys2-x64)
    set(msys2_packages "mingw-w64-x86_64-gcc mingw-w64-x86_64-cmake mingw-w64-x86_64-ninja")
    set(step_calls_sentence "For `msg_proc` it shows where each parameter of the call travels: \
RCX, RDX and R8, the 32 bytes of shadow space the caller reserves above the return address, \
and the call of `MessageBoxA` through its import slot.")
  else()
    set(package_system win32)
    set(windows_kind "32-bit or 64-bit Windows (x86)")
    set(step_calls "on the stack, each in its slot; MessageBoxA's stdcall return")
    set(msys2_shell MINGW32)
    set(msys2_preset msys2-x86)
    set(msys2_packages "mingw-w64-i686-gcc mingw-w64-i686-cmake mingw-w64-i686-ninja")
    set(step_calls_sentence "For `msg_proc` it shows where each parameter of the call travels: \
on the stack, each in its slot, the call and `ret`, and `MessageBoxA`'s stdcall return, which \
takes its parameters off the stack.")
  endif()
  set(package_folder ${package_name}-${PROJECT_VERSION}-${package_system})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/index.md.in
                 ${CMAKE_BINARY_DIR}/packaging/index.md @ONLY)
  # Everything in the one folder the ZIP unpacks to; the text with CR LF line
  # ends, as Windows' own editor expects.
  install(TARGETS ${deliverables} quillpad step RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in
                 ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${package_name}-${PROJECT_VERSION}-${package_system})
else()
  # The programs keep their short names (reg_get, msg_proc, block_copy, ...),
  # which are too generic for a system's PATH: they are the package's private
  # programs, in lib/lowlevel-demos/ (/usr/lib/lowlevel-demos, as the FHS
  # places a package's architecture-dependent programs that people do not run
  # by path), and bin/ holds one command of our own name that starts them:
  # `lowlevel-demos PROGRAM` (docs/building.md, Packages, says why).
  set(program_names ${deliverables} quillpad step)
  install(TARGETS ${program_names} RUNTIME DESTINATION lib/${package_name})

  # The launcher lists the programs with what each shows: the summary of each
  # program's manual page (its NAME line), so that the two say the same.
  set(launcher_programs)
  foreach(program ${program_names})
    set(man_source ${PROJECT_SOURCE_DIR}/packaging/man/${program}.md)
    if(NOT EXISTS ${man_source})
      message(FATAL_ERROR "${program} has no manual page: the Linux packages carry one for each "
        "program, made from packaging/man/${program}.md, which is missing")
    endif()
    file(STRINGS ${man_source} name_line REGEX "^${package_name}-${program} - ")
    string(REGEX REPLACE "^${package_name}-${program} - " "" summary "${name_line}")
    if(NOT summary)
      message(FATAL_ERROR "${man_source} has no NAME line \"${package_name}-${program} - ...\"")
    endif()
    # The list stands between single quotes in the script.
    string(REPLACE "'" "'\\''" summary "${summary}")
    string(APPEND launcher_programs "${program}\t${summary}\n")
  endforeach()
  string(STRIP "${launcher_programs}" launcher_programs)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/lowlevel-demos.in
                 ${CMAKE_BINARY_DIR}/packaging/${package_name} @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/${package_name} DESTINATION bin)

  # A manual page for the launcher and for each program, made at build time
  # with pandoc from its short source in packaging/man/, whose description
  # and options are taken from the program's own page (packaging/man/man_page.lua),
  # and compressed as Debian wants them (gzip -9n: no name, no time).
  find_program(GZIP gzip REQUIRED)
  set(man_pages)
  list(JOIN program_names " " program_words)
  if(PANDOC)
    foreach(program ${package_name} ${program_names})
      set(man_source ${PROJECT_SOURCE_DIR}/packaging/man/${program}.md)
      if(program STREQUAL package_name)
        set(man_name ${package_name})
        # Its list of the programs reads each program's NAME line.
        list(TRANSFORM program_names PREPEND ${PROJECT_SOURCE_DIR}/packaging/man/
             OUTPUT_VARIABLE man_inputs)
        list(TRANSFORM man_inputs APPEND .md)
      else()
        set(man_name ${package_name}-${program})
        # The pages it takes its description and options from.
        file(STRINGS ${man_source} page_lines REGEX "page=\"[^\"]+\"")
        set(man_inputs)
        foreach(line ${page_lines})
          string(REGEX REPLACE ".*page=\"([^\"]+)\".*" "${PROJECT_SOURCE_DIR}/\\1" page "${line}")
          list(APPEND man_inputs ${page})
        endforeach()
      endif()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_source})
      set(man_page ${CMAKE_BINARY_DIR}/man/${man_name}.1)
      add_custom_command(OUTPUT ${man_page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${PANDOC} --from markdown --to man --standalone
                --lua-filter packaging/man/man_page.lua
                --metadata "header=Low-level x86 demos"
                --metadata "footer=${package_name} ${PROJECT_VERSION}"
                --metadata "programs=${program_words}"
                --output ${man_page} ${man_source}
        COMMAND ${GZIP} -9nf ${man_page}
        DEPENDS ${man_source} ${man_inputs} ${PROJECT_SOURCE_DIR}/packaging/man/man_page.lua
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "Making the manual page ${man_name}(1)"
        VERBATIM)
      list(APPEND man_pages ${man_page}.gz)
    endforeach()
  endif()

  # The changelog, in Debian's format, made from packaging/changelog. The
  # package is native (the project packs itself, one version number for
  # both), so it is changelog.gz, not changelog.Debian.gz.
  set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog}
    COMMAND ${GZIP} -9nf ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(package_documents ALL DEPENDS ${man_pages} ${changelog}.gz)
  install(FILES ${man_pages} DESTINATION share/man/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz
          DESTINATION ${doc_destination})

  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/index.md.in
                 ${CMAKE_BINARY_DIR}/packaging/index.md @ONLY)
  # The Markdown too, for reading in a terminal: the README's links lead to it.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_destination})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${doc_destination}/docs
          FILES_MATCHING PATTERN "*.md")
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME ${package_name}-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Low-level demos team <lowlevel-demos@example.org>")
  # The libraries the programs load (the C library; the C++ run-time for quillpad).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extended description: what the package gives a learner. Read here:
  # CPack escapes a CPACK_PACKAGE_DESCRIPTION_FILE for XML (&apos; in the
  # Debian package's text), and a double quote does not come through CPack's
  # configuration whole: the text has none (packages_test compares the two).
  file(READ ${PROJECT_SOURCE_DIR}/packaging/description.txt CPACK_PACKAGE_DESCRIPTION)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/description.txt)
endif()

set(CPACK_PACKAGE_NAME ${package_name})
# The synopsis: under 80 characters, no leading article, no full stop.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tiny x86 programs for learners, each showing one low-level technique")
set(CPACK_STRIP_FILES ON)
include(CPack)
