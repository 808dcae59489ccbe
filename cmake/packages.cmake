# What `cmake --install` installs and what `cpack --preset <preset>` packs:
#   windows-x86, windows-x64  lowlevel-demos-<version>-win32.zip / -win64.zip: the
#                             eight programs, the extra frame_demo, quillpad.exe and
#                             README.txt in one folder
#   linux                     lowlevel-demos-<version>-linux-x86_64.tar.gz and
#                             lowlevel-demos_<version>_amd64.deb: the eight programs,
#                             frame_demo and quillpad in bin/, the README in share/doc/
# The tests' own programs are not installed.
set(deliverables mmx_logic mmx_arith mmx_probe reg_edit reg_query reg_get block_copy msg_proc
  frame_demo)
set(package_name lowlevel-demos)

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
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/${package_name})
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
