# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# What the Windows cross-build (cmake/x86_64-w64-mingw32.cmake) finds no MinGW package for: it is
# taken from the host's packages, and only what is meant for any x86 compiler.
include_guard(GLOBAL)

# GoogleTest compiled with the build's own compiler from Debian's sources (googletest), as the
# targets find_package(GTest) would give.
macro(vostrel_gtest_from_source)
  set(vostrel_gtest_sources /usr/src/googletest)
  if(EXISTS ${vostrel_gtest_sources}/CMakeLists.txt)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${vostrel_gtest_sources} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # Its own build names its targets GTest::gtest and GTest::gtest_main too.
    set(GTest_FOUND TRUE)
  endif()
endmacro()

# Highway's headers from libhwy-dev: the build uses them alone (src/vector answers what its library
# would). They are reached through a folder of the build holding nothing but a link to them, so
# that no other header of the host's /usr/include can stand in for one of MinGW's.
function(vostrel_hwy_headers_only)
  set(host_headers /usr/include/hwy)
  if(NOT EXISTS ${host_headers}/highway.h)
    message(FATAL_ERROR "The Windows build takes Highway's headers from ${host_headers} "
                        "(Debian: libhwy-dev), which is not there.")
  endif()
  set(folder ${CMAKE_BINARY_DIR}/highway-headers)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${host_headers} ${folder}/hwy SYMBOLIC)
  add_library(hwy::hwy INTERFACE IMPORTED GLOBAL)
  set_target_properties(hwy::hwy PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${folder})
endfunction()

# Writes PATH, a script that runs a Windows program under wine64 in the prefix PREFIX, headless: no
# display is opened and wine's debug channels are silenced. Before the program it makes sure the
# prefix's session runs apart from the program's output (tests/wine/WineSession.sh, with its
# locks and marks in PREFIX-session), held by the build's wine_session_keeper.exe; should that
# fail, the program still runs, as it would without it.
function(vostrel_write_wine_run path prefix)
  file(WRITE ${path}
       "#!/bin/sh\n"
       "WINEPREFIX='${prefix}' WINEDEBUG=-all\n"
       "export WINEPREFIX WINEDEBUG\n"
       "unset DISPLAY WAYLAND_DISPLAY\n"
       "sh '${PROJECT_SOURCE_DIR}/tests/wine/WineSession.sh' '${VOSTREL_WINE64}' "
       "'${VOSTREL_WINESERVER}' '${CMAKE_BINARY_DIR}/wine_session_keeper.exe' '${prefix}-session' "
       "|| echo 'wine-run: the program runs without a session kept apart' >&2\n"
       "exec '${VOSTREL_WINE64}' \"$@\"\n")
  file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endfunction()

# The tests run under wine64 in a prefix of the build's own, made here once (wineboot, some
# seconds). The emulator becomes a script that runs them there (vostrel_write_wine_run), for ctest
# and for the tests' discovery alike.
macro(vostrel_wine_prefix)
  find_program(VOSTREL_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
  find_program(VOSTREL_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine REQUIRED)
  set(vostrel_wine_prefix_dir ${CMAKE_BINARY_DIR}/wineprefix)
  set(vostrel_wine_run ${CMAKE_BINARY_DIR}/wine-run)
  vostrel_write_wine_run(${vostrel_wine_run} ${vostrel_wine_prefix_dir})
  if(NOT EXISTS ${vostrel_wine_prefix_dir}/system.reg)
    message(STATUS "Making the wine prefix ${vostrel_wine_prefix_dir}")
    # Not through the script: the session it keeps would hold up the wait below.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                            WINEPREFIX=${vostrel_wine_prefix_dir} WINEDEBUG=-all
                            ${VOSTREL_WINE64} wineboot -i
                    RESULT_VARIABLE vostrel_wineboot OUTPUT_QUIET ERROR_QUIET)
    # wineboot leaves the server writing the registry out; wait for it.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${vostrel_wine_prefix_dir}
                            ${VOSTREL_WINESERVER} -w)
    if(NOT vostrel_wineboot EQUAL 0 OR NOT EXISTS ${vostrel_wine_prefix_dir}/system.reg)
      message(FATAL_ERROR "wineboot could not make the prefix ${vostrel_wine_prefix_dir}")
    endif()
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${vostrel_wine_run})
endmacro()

# The converter as a Linux program would be started: a script that runs the .exe under wine, for
# the converter's tests in a Linux build (VOSTREL_CONVERT_UNDER_TEST).
function(vostrel_converter_under_wine)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/vostrel-convert-wine
       CONTENT "#!/bin/sh\nexec '${CMAKE_CROSSCOMPILING_EMULATOR}' \"$<TARGET_FILE:vostrel-convert>\" \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                        WORLD_EXECUTE)
endfunction()

# What a Windows user downloads: one folder holding the program (its debug information stripped),
# its manual as HTML, a README, the licence and the notices of what is linked into the program
# (Highway's, MinGW-w64's runtime and winpthreads', GCC's runtime libraries'), in one zip beside
# the build's programs. Every entry has the commit's time, so that the same sources give the same
# zip.
function(vostrel_windows_zip)
  find_program(VOSTREL_MANDOC mandoc REQUIRED)
  find_program(VOSTREL_ZIP zip REQUIRED)
  find_program(VOSTREL_TOUCH touch REQUIRED)
  vostrel_source_date(epoch)
  set(top vostrel-convert-${PROJECT_VERSION}-windows-x86_64)
  set(staging ${CMAKE_BINARY_DIR}/zip)
  set(folder ${staging}/${top})
  set(zip ${CMAKE_BINARY_DIR}/${top}.zip)
  set(page ${PROJECT_SOURCE_DIR}/doc/man/vostrel-convert.1)
  set(readme ${PROJECT_SOURCE_DIR}/doc/windows/README.txt)
  # Debian's records of those licences, each with the full text it names.
  set(notices
      ${PROJECT_SOURCE_DIR}/doc/windows/NOTICES-head.txt
      /usr/share/doc/libhwy-dev/copyright
      /usr/share/common-licenses/Apache-2.0
      /usr/share/doc/mingw-w64-common/copyright
      /usr/share/doc/gcc-mingw-w64-base/copyright
      /usr/share/common-licenses/GPL-3)
  foreach(notice IN LISTS notices)
    if(NOT EXISTS ${notice})
      message(FATAL_ERROR "The Windows zip's notices need ${notice}, which is not there.")
    endif()
  endforeach()
  set(files vostrel-convert.exe vostrel-convert.html README.txt LICENSE.txt NOTICES.txt)
  list(TRANSFORM files PREPEND ${top}/ OUTPUT_VARIABLE entries)
  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${staging} ${zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    # strip writes a PE header time of its own: the commit's, as ld does.
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} ${CMAKE_STRIP} -o
            ${folder}/vostrel-convert.exe $<TARGET_FILE:vostrel-convert>
    COMMAND ${VOSTREL_MANDOC} -Thtml ${page} > ${folder}/vostrel-convert.html
    COMMAND ${CMAKE_COMMAND} -E copy ${readme} ${folder}/README.txt
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${folder}/LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -E cat ${notices} > ${folder}/NOTICES.txt
    COMMAND ${VOSTREL_TOUCH} -d @${epoch} ${folder} ${folder}/vostrel-convert.exe
            ${folder}/vostrel-convert.html ${folder}/README.txt ${folder}/LICENSE.txt
            ${folder}/NOTICES.txt
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${CMAKE_COMMAND} -E chdir ${staging} ${VOSTREL_ZIP} -q -X
            ${zip} ${top}/ ${entries}
    DEPENDS vostrel-convert ${page} ${readme} ${PROJECT_SOURCE_DIR}/LICENSE ${notices}
    VERBATIM)
  add_custom_target(windows_zip ALL DEPENDS ${zip})
  set(VOSTREL_WINDOWS_ZIP ${zip} ${top} ${epoch} PARENT_SCOPE)
endfunction()

# When the build's programs say they were made: the last commit's time (SOURCE_DATE_EPOCH where the
# packager gives one), so that the same sources give the same bytes.
function(vostrel_source_date variable)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed OR epoch STREQUAL "")
      set(epoch 0)  # no history (a tarball): a fixed time all the same
    endif()
  endif()
  set(${variable} ${epoch} PARENT_SCOPE)
endfunction()

# A Windows program's resources (its icon, its version and its manifest: long names, the Windows
# versions it knows, UTF-8 as its ANSI code page), from cmake/windows, for any program of the
# project; and its PE header's time set to the commit's. The directory must have enabled RC.
function(vostrel_windows_resources target description)
  set(VOSTREL_RESOURCE_NAME ${target})
  set(VOSTREL_RESOURCE_DESCRIPTION "${description}")
  set(VOSTREL_RESOURCE_ICON ${PROJECT_SOURCE_DIR}/cmake/windows/vostrel.ico)
  set(VOSTREL_RESOURCE_COPYRIGHT "Free software under the GNU General Public License, version 3")
  set(VOSTREL_RESOURCE_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  string(REPLACE "." "," VOSTREL_RESOURCE_VERSION_COMMAS "${VOSTREL_RESOURCE_VERSION4}")
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(VOSTREL_RESOURCE_MANIFEST ${folder}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in ${VOSTREL_RESOURCE_MANIFEST}
                 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${folder}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${folder}/${target}.rc)
  set_property(SOURCE ${folder}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${VOSTREL_RESOURCE_ICON} ${VOSTREL_RESOURCE_MANIFEST})
  # ld writes SOURCE_DATE_EPOCH into the PE header rather than the time of the link.
  vostrel_source_date(epoch)
  set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK
               "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}")
endfunction()
