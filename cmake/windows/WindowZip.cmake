# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Makes the Windows zip (cmake -P, from vostrel_windows_window_zip): a top folder with both
# programs, the DLLs they load and Qt's plugins, the manuals, the README, the licences; every file
# and every PE time stamp dated at the commit, so that a commit gives the same zip wherever it is
# built with the same Qt.
cmake_minimum_required(VERSION 3.25)
foreach(variable FOLDER ZIP WINDOW CONVERTER QT DLL_FOLDERS STRIP OBJDUMP MANDOC PYTHON
                 SOURCE_DIR VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "WindowZip.cmake needs ${variable}")
  endif()
endforeach()
string(REPLACE "|" ";" DLL_FOLDERS "${DLL_FOLDERS}")

# The commit's time and name; SOURCE_DATE_EPOCH, where given, stands for the time.
execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD OUTPUT_VARIABLE COMMIT
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()
if(NOT EPOCH)
  message(FATAL_ERROR "no commit time: build from a git clone, or set SOURCE_DATE_EPOCH")
endif()
if(NOT COMMIT)
  set(COMMIT "unknown")
endif()
get_filename_component(top ${FOLDER} NAME)

file(REMOVE_RECURSE ${FOLDER} ${ZIP})
file(MAKE_DIRECTORY ${FOLDER}/platforms ${FOLDER}/styles ${FOLDER}/licenses)

function(strip_into source target)
  execute_process(COMMAND ${STRIP} --strip-unneeded -o ${target} ${source}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${source}")
  endif()
endfunction()

strip_into(${WINDOW} ${FOLDER}/vostrel.exe)
strip_into(${CONVERTER} ${FOLDER}/vostrel-convert.exe)
strip_into(${QT}/plugins/platforms/qwindows.dll ${FOLDER}/platforms/qwindows.dll)
strip_into(${QT}/plugins/styles/qwindowsvistastyle.dll ${FOLDER}/styles/qwindowsvistastyle.dll)

# Every DLL the programs and plugins load that is found in the build's DLL folders, and the DLLs
# those load in turn; what is not found there is the system's.
set(pending ${FOLDER}/vostrel.exe ${FOLDER}/vostrel-convert.exe ${FOLDER}/platforms/qwindows.dll
            ${FOLDER}/styles/qwindowsvistastyle.dll)
set(shipped)
while(pending)
  list(POP_FRONT pending file)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE imports RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the imports of ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${imports}")
  foreach(entry ${names})
    string(REGEX REPLACE "DLL Name: " "" dll "${entry}")
    string(STRIP "${dll}" dll)
    if(dll IN_LIST shipped)
      continue()
    endif()
    foreach(folder ${DLL_FOLDERS})
      if(EXISTS ${folder}/${dll})
        list(APPEND shipped ${dll})
        strip_into(${folder}/${dll} ${FOLDER}/${dll})
        list(APPEND pending ${FOLDER}/${dll})
        break()
      endif()
    endforeach()
  endforeach()
endwhile()
list(SORT shipped)
message(STATUS "DLLs shipped: ${shipped}")

foreach(page vostrel vostrel-convert)
  execute_process(COMMAND ${MANDOC} -Thtml ${SOURCE_DIR}/doc/man/${page}.1
                  OUTPUT_FILE ${FOLDER}/${page}.html RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "mandoc could not render ${page}.1")
  endif()
endforeach()

# The texts, with Windows' line breaks.
file(GLOB qt_dsc RELATIVE ${QT}/licenses ${QT}/licenses/qt6-base_*.dsc)
file(GLOB qsci_dsc RELATIVE ${QT}/licenses ${QT}/licenses/qscintilla2_*.dsc)
string(REGEX REPLACE "^qt6-base_(.*)\\.dsc$" "\\1" QT_DEBIAN_VERSION "${qt_dsc}")
string(REGEX REPLACE "^qscintilla2_(.*)\\.dsc$" "\\1" QSCI_DEBIAN_VERSION "${qsci_dsc}")
string(REGEX REPLACE "\\+.*" "" QT_VERSION "${QT_DEBIAN_VERSION}")
set(QT_DSC ${qt_dsc})
set(QSCI_DSC ${qsci_dsc})
configure_file(${SOURCE_DIR}/doc/windows/README-window.txt ${FOLDER}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${SOURCE_DIR}/doc/windows/NOTICES.txt ${FOLDER}/NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
foreach(script associate-asm.cmd unassociate-asm.cmd)
  configure_file(${SOURCE_DIR}/doc/windows/${script} ${FOLDER}/${script} @ONLY NEWLINE_STYLE CRLF)
endforeach()
configure_file(${SOURCE_DIR}/LICENSE ${FOLDER}/LICENSE.txt COPYONLY)
foreach(text Qt-LGPL-3.0.txt GPL-3.0.txt QScintilla-LICENSE.txt ${qt_dsc} ${qsci_dsc})
  configure_file(${QT}/licenses/${text} ${FOLDER}/licenses/${text} COPYONLY)
endforeach()
configure_file(/usr/share/common-licenses/Apache-2.0 ${FOLDER}/licenses/Apache-2.0.txt COPYONLY)
configure_file(/usr/share/doc/libhwy-dev/copyright ${FOLDER}/licenses/Highway-copyright.txt
               COPYONLY)
configure_file(/usr/share/doc/gcc-mingw-w64-base/copyright
               ${FOLDER}/licenses/GCC-runtime-copyright.txt COPYONLY)
configure_file(/usr/share/doc/mingw-w64-x86-64-dev/copyright
               ${FOLDER}/licenses/MinGW-w64-copyright.txt COPYONLY)

# One time for everything: the PE headers' stamps, the files' times, the zip's entries (in UTC).
file(GLOB_RECURSE pe_files ${FOLDER}/*.exe ${FOLDER}/*.dll)
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/cmake/windows/pe-timestamp.py ${EPOCH} ${pe_files}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot set the PE time stamps")
endif()
get_filename_component(parent ${FOLDER} DIRECTORY)
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${parent} ${FOLDER}/*)
list(APPEND entries ${top})
list(SORT entries)
execute_process(COMMAND touch -h -d @${EPOCH} ${entries} WORKING_DIRECTORY ${parent}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot date the files")
endif()
string(REPLACE ";" "\n" listing "${entries}")
file(WRITE ${parent}/${top}.list "${listing}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -q -X -D -@ ${ZIP}
                INPUT_FILE ${parent}/${top}.list WORKING_DIRECTORY ${parent}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zip failed")
endif()
