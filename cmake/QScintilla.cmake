# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Debian's QScintilla for Qt 6 ships neither a CMake package nor a .pc file: find its header under
# Qt's header folder and its library under Qt's library folder.
get_target_property(_vostrel_qtcore_include Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
find_path(QSCINTILLA_INCLUDE_DIR Qsci/qsciscintilla.h
          HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_HEADERS} ${_vostrel_qtcore_include}
          PATH_SUFFIXES qt6 .. REQUIRED)
find_library(QSCINTILLA_LIBRARY NAMES qscintilla2_qt6
             HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBS} REQUIRED)
if(NOT TARGET QScintilla::QScintilla)
  add_library(QScintilla::QScintilla UNKNOWN IMPORTED)
  set_target_properties(QScintilla::QScintilla PROPERTIES
    IMPORTED_LOCATION "${QSCINTILLA_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${QSCINTILLA_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS QSCINTILLA_DLL
    INTERFACE_LINK_LIBRARIES Qt6::Widgets)
endif()
