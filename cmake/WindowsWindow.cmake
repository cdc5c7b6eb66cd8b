# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The window program in the Windows cross-build: Qt and QScintilla for Windows (built by
# scripts/windows-qt, found through VOSTREL_WINDOWS_QT), the program's resources, the DLLs it
# needs beside it, and its tests under wine64.
include_guard(GLOBAL)

# Makes the Qt for Windows in VOSTREL_WINDOWS_QT (a prefix scripts/windows-qt printed) the one
# find_package(Qt6) finds; its moc, rcc and uic are the host's of the same version.
macro(vostrel_windows_qt)
  if(NOT VOSTREL_WINDOWS_QT OR NOT EXISTS ${VOSTREL_WINDOWS_QT}/lib/cmake/Qt6/Qt6Config.cmake)
    message(FATAL_ERROR "The window for Windows needs Qt built for it: run scripts/windows-qt and "
                        "give the folder it prints as -DVOSTREL_WINDOWS_QT=...")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${VOSTREL_WINDOWS_QT})
  set(QT_HOST_PATH /usr CACHE PATH "Where the host's Qt tools are")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake CACHE PATH "")
  if(NOT EXISTS ${QT_HOST_PATH_CMAKE_DIR}/Qt6HostInfo)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "" FORCE)
  endif()
endmacro()

# The window's programs take the compiler's runtimes as the Qt DLLs do, from libstdc++-6.dll and
# its kin beside them: a second, static copy in the program would not share the first one's
# state (its exceptions, its locale). The converter stays one file on its own.
macro(vostrel_windows_shared_runtime)
  string(REGEX REPLACE "-static(-libgcc|-libstdc\\+\\+)?" "" CMAKE_EXE_LINKER_FLAGS
                       "${CMAKE_EXE_LINKER_FLAGS}")
endmacro()

# The icon, manifest and version of a window program, and no console window when it starts.
function(vostrel_windows_gui_program target)
  set(VOSTREL_ICON ${PROJECT_SOURCE_DIR}/src/ui/resources/vostrel.ico)
  set(VOSTREL_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(VOSTREL_FILE_VERSION ${PROJECT_VERSION}.0)
  string(REPLACE "." "," VOSTREL_VERSION_COMMAS "${PROJECT_VERSION},0")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/vostrel.manifest ${VOSTREL_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/vostrel.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()

# The manifest alone, for the window's test programs: they run as the program runs (UTF-8 as the
# code page, long paths), with a console.
function(vostrel_windows_test_manifest target)
  set(VOSTREL_FILE_VERSION ${PROJECT_VERSION}.0)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/vostrel.manifest ${manifest} @ONLY)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc
       "#include <winresrc.h>\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${manifest}\"\n")
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc)
endfunction()

# Where the DLLs of a window program are found: Qt's and QScintilla's, the compiler's runtimes,
# winpthread. Windows' form, for WINEPATH.
function(vostrel_windows_dll_folders out)
  get_filename_component(libgcc_dll ${CMAKE_CXX_COMPILER} DIRECTORY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE stdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(compiler_folder ${stdcxx_dll} DIRECTORY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                  OUTPUT_VARIABLE pthread_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS ${pthread_dll})
    set(pthread_dll /usr/${VOSTREL_CROSS_TRIPLE}/lib/libwinpthread-1.dll)
  endif()
  get_filename_component(pthread_folder ${pthread_dll} DIRECTORY)
  set(${out} ${VOSTREL_WINDOWS_QT}/bin ${compiler_folder} ${pthread_folder} PARENT_SCOPE)
endfunction()

# The window's tests run under wine64 with the DLLs' folders on the search path and Qt's fonts
# folder holding fonts (Qt for Windows has no fontconfig; the offscreen platform reads its own
# folder): an emulator of their own, for ctest and the tests' discovery alike.
macro(vostrel_windows_gui_tests_under_wine)
  vostrel_windows_dll_folders(vostrel_dll_folders)
  set(vostrel_winepath "")
  foreach(folder ${vostrel_dll_folders})
    file(REAL_PATH ${folder} folder)
    string(REPLACE "/" "\\" windows_folder "Z:${folder}")
    string(APPEND vostrel_winepath "${windows_folder};")
  endforeach()
  set(vostrel_wine_gui_run ${CMAKE_BINARY_DIR}/wine-run-window)
  file(WRITE ${vostrel_wine_gui_run}
       "#!/bin/sh\nWINEPATH='${vostrel_winepath}'\nexport WINEPATH\n"
       "exec '${CMAKE_BINARY_DIR}/wine-run' \"$@\"\n")
  file(CHMOD ${vostrel_wine_gui_run} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${vostrel_wine_gui_run})
endmacro()

# What a Windows user downloads: vostrel-VERSION-windows-x86_64.zip, one top folder holding both
# programs, the Qt, QScintilla and MinGW DLLs the window loads, Qt's platforms/ and styles/
# plugins, both manuals as HTML, the README, the licences (cmake/windows/WindowZip.cmake). The
# DLLs rather than one static program: Qt is LGPL, and its DLLs can be replaced.
function(vostrel_windows_window_zip)
  find_program(VOSTREL_MANDOC mandoc REQUIRED)
  find_program(VOSTREL_ZIP zip REQUIRED)
  find_program(VOSTREL_PYTHON python3 REQUIRED)
  find_program(VOSTREL_OBJDUMP ${VOSTREL_CROSS_TRIPLE}-objdump REQUIRED)
  vostrel_windows_dll_folders(dll_folders)
  list(JOIN dll_folders "|" dll_folders)
  set(top vostrel-${PROJECT_VERSION}-windows-x86_64)
  set(zip ${CMAKE_BINARY_DIR}/${top}.zip)
  file(GLOB texts ${PROJECT_SOURCE_DIR}/doc/windows/* ${PROJECT_SOURCE_DIR}/doc/man/*.1)
  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${CMAKE_BINARY_DIR}/window-zip/${top} -DZIP=${zip}
            -DWINDOW=$<TARGET_FILE:vostrel> -DCONVERTER=$<TARGET_FILE:vostrel-convert>
            -DQT=${VOSTREL_WINDOWS_QT} -DDLL_FOLDERS=${dll_folders} -DSTRIP=${CMAKE_STRIP}
            -DOBJDUMP=${VOSTREL_OBJDUMP} -DMANDOC=${VOSTREL_MANDOC} -DPYTHON=${VOSTREL_PYTHON}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows/WindowZip.cmake
    DEPENDS vostrel vostrel-convert ${texts} ${PROJECT_SOURCE_DIR}/cmake/windows/WindowZip.cmake
            ${PROJECT_SOURCE_DIR}/cmake/windows/pe-timestamp.py ${PROJECT_SOURCE_DIR}/LICENSE
    VERBATIM)
  add_custom_target(windows_window_zip ALL DEPENDS ${zip})
endfunction()
