# What `cmake --install` installs and what `cpack --preset <preset>` packs:
#   windows-x86, windows-x64  lowlevel-demos-<version>-win32.zip / -win64.zip: the
#                             eight programs, the extra frame_demo, quillpad.exe and
#                             README.txt in one folder, with the pages and the
#                             programs' source beside them (below)
#   linux                     lowlevel-demos-<version>-linux-x86_64.tar.gz and
#                             lowlevel-demos_<version>_amd64.deb: the eight programs,
#                             frame_demo and quillpad in bin/; in share/doc/ the README
#                             and the pages as Markdown, and the pages and the source
# Every package carries the pages as HTML (README.html, docs/*.html, made from
# the Markdown at build time with pandoc) with their pictures, and the source of
# the programs' own folders, so that a learner reads each program beside it.
# The tests' own programs are not installed.
set(deliverables mmx_logic mmx_arith mmx_probe reg_edit reg_query reg_get block_copy msg_proc
  frame_demo)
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
file(GLOB page_names CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/docs/*.md)
list(PREPEND page_names README.md)
set(html_pages)
if(PANDOC)
  list(JOIN shipped_source " " shipped_list)
  foreach(page ${page_names})
    string(REGEX REPLACE "\\.md$" ".html" html_page ${CMAKE_BINARY_DIR}/pages/${page})
    get_filename_component(html_folder ${html_page} DIRECTORY)
    add_custom_command(OUTPUT ${html_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${html_folder}
      COMMAND ${CMAKE_COMMAND} -E env PAGE=${page} "SHIPPED=README.md docs ${shipped_list}"
              ${PANDOC} --from gfm --to html5 --standalone
              --lua-filter ${PROJECT_SOURCE_DIR}/packaging/page_links.lua
              --output ${html_page} ${PROJECT_SOURCE_DIR}/${page}
      DEPENDS ${PROJECT_SOURCE_DIR}/${page} ${PROJECT_SOURCE_DIR}/packaging/page_links.lua
      COMMENT "Making the page ${page} as HTML"
      VERBATIM)
    list(APPEND html_pages ${html_page})
  endforeach()
  add_custom_target(pages_html ALL DEPENDS ${html_pages})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/pages/ DESTINATION ${doc_destination})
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

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(package_system win64)
    set(windows_kind "64-bit Windows (x64)")
  else()
    set(package_system win32)
    set(windows_kind "32-bit or 64-bit Windows (x86)")
  endif()
  # Everything in the one folder the ZIP unpacks to; the text with CR LF line
  # ends, as Windows' own editor expects.
  install(TARGETS ${deliverables} quillpad RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in
                 ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${package_name}-${PROJECT_VERSION}-${package_system})
else()
  install(TARGETS ${deliverables} quillpad RUNTIME DESTINATION bin)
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
endif()

set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Eight tiny x86 programs, each showing one low-level technique, and their debug window")
set(CPACK_STRIP_FILES ON)
include(CPack)
