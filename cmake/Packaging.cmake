# What goes where on an installed system, and the Debian packages made from it with
# `cpack -G DEB` in the build folder:
#   vostrel          both programs, the desktop entry, icons and AppStream metadata (component window)
#   vostrel-convert  the converter alone, no Qt, for servers and CI images (component convert)
# Both hold the converter, its manual page and its completion: vostrel replaces and conflicts with
# vostrel-convert, so one of them is installed at a time. Dependencies come from the binaries.

set(VOSTREL_MAINTAINER "The Vostrel developers <maintainers@users.noreply.c-seed-90bbc4b9.example>"
    CACHE STRING "Maintainer named in the Debian packages")

# The packages that carry the converter, and their documentation folders.
set(vostrel_converter_components convert)
if(VOSTREL_GUI)
  list(PREPEND vostrel_converter_components window)
endif()
set(vostrel_window_package vostrel)
set(vostrel_convert_package vostrel-convert)

set(vostrel_bash_completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(vostrel_man1_dir ${CMAKE_INSTALL_MANDIR}/man1)

# Debian wants manual pages and changelogs compressed at the highest level, without a time stamp
# in the header, so that the same sources give the same package.
find_program(VOSTREL_GZIP gzip REQUIRED)
set(vostrel_packaging_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${vostrel_packaging_out})
set(vostrel_compressed)
function(vostrel_compress source name)
  set(copy ${vostrel_packaging_out}/${name})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                     COMMAND ${VOSTREL_GZIP} -9 -n -f ${copy}
                     DEPENDS ${source} VERBATIM)
  set(vostrel_compressed ${vostrel_compressed} ${copy}.gz PARENT_SCOPE)
endfunction()
vostrel_compress(${PROJECT_SOURCE_DIR}/doc/man/vostrel-convert.1 vostrel-convert.1)
vostrel_compress(${PROJECT_SOURCE_DIR}/doc/man/vostrel.1 vostrel.1)
vostrel_compress(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
add_custom_target(vostrel_compressed_docs ALL DEPENDS ${vostrel_compressed})

foreach(component IN LISTS vostrel_converter_components)
  install(TARGETS vostrel-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  install(FILES ${vostrel_packaging_out}/vostrel-convert.1.gz DESTINATION ${vostrel_man1_dir}
          COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/completion/vostrel-convert
          DESTINATION ${vostrel_bash_completion_dir} COMPONENT ${component})
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${vostrel_${component}_package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${vostrel_packaging_out}/changelog.gz
          DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()
if(VOSTREL_GUI)
  # The window program's own files are installed by src/ui.
  install(FILES ${vostrel_packaging_out}/vostrel.1.gz DESTINATION ${vostrel_man1_dir}
          COMPONENT window)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vostrel)
set(CPACK_PACKAGE_VENDOR "The Vostrel developers")
set(CPACK_PACKAGE_CONTACT "${VOSTREL_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's first description line is its own summary; CPack would put the project's summary
# before it unless that is CPack's default text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${vostrel_converter_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOSTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE vostrel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${vostrel_window_package})
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_WINDOW_PACKAGE_PROVIDES ${vostrel_convert_package})
set(CPACK_DEBIAN_WINDOW_PACKAGE_CONFLICTS ${vostrel_convert_package})
set(CPACK_DEBIAN_WINDOW_PACKAGE_REPLACES ${vostrel_convert_package})
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "rewrite assembler hexadecimal literals to the dollar notation
Vostrel ports old assembler sources: it rewrites their hexadecimal literals
from the leading-zero notation to the dollar notation (0FFh becomes $FFh,
0A5 becomes $A5). Text between quotes, h suffixes and 0x prefixes stay, and
nothing else changes, byte for byte.
.
This package holds the window program vostrel (open a file, see it
converted, edit it, save it as plain text) and the command-line converter
vostrel-convert.")

set(CPACK_DEBIAN_CONVERT_PACKAGE_NAME ${vostrel_convert_package})
set(CPACK_DEBIAN_CONVERT_DESCRIPTION
    "rewrite assembler hexadecimal literals to the dollar notation (command line)
vostrel-convert rewrites the hexadecimal literals of assembler sources from
the leading-zero notation to the dollar notation (0FFh becomes $FFh, 0A5
becomes $A5), byte for byte as the Vostrel window would, for whole trees of
sources: to standard output, to a file, in place, or as a check for CI.
.
This package holds the converter alone, without Qt, for servers and CI
images; the vostrel package holds it too, with the window program.")

include(CPack)
