# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Qt's private modules are defined whether or not their headers are installed (Debian ships them
# apart, in qt6-base-private-dev); without them the first target that uses one fails at generate
# time with "includes non-existent path", which names neither the package nor the way out.
# Qt 6.9 and later no longer define them with their public modules: each is a package of its own
# (Qt6GuiPrivate, ...), found as a component of Qt6 and shipped with the headers.

# Stops the configuration with what is missing and how to get it, unless every header folder of
# TARGET and of the private modules it brings in exists. WHO names what needs them.
function(vostrel_require_private_headers target who)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  set(missing)
  if(NOT TARGET ${target} AND target MATCHES "^Qt6::(.+Private)$")
    # Only tests use them, and only against the Qt they are built with: no warning about that.
    set(QT_NO_PRIVATE_MODULE_WARNING ON)
    find_package(Qt6 QUIET COMPONENTS ${CMAKE_MATCH_1})
  endif()
  if(NOT TARGET ${target})
    set(missing "the CMake package of ${target}")
  endif()
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(folders ${current} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(folder IN LISTS folders)
      if(folder AND NOT folder MATCHES "^\\$<" AND NOT IS_DIRECTORY "${folder}")
        list(APPEND missing "${folder}")
      endif()
    endforeach()
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(link MATCHES "^Qt6::.*Private$")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  if(missing)
    list(JOIN missing "\n  " missing_lines)
    message(FATAL_ERROR
            "${who} need Qt's private headers, which are not installed (Debian: "
            "qt6-base-private-dev). Install them, or configure with -DBUILD_TESTING=OFF to build "
            "without the tests. Missing:\n  ${missing_lines}")
  endif()
endfunction()
