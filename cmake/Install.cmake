# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# What `cmake --install` puts where, beyond the programs (src/cli, src/ui): the manual pages, the
# bash completion and, with the window, the MIME type it opens. debian/*.install split these
# files between the two packages.
set(vostrel_man1_dir ${CMAKE_INSTALL_MANDIR}/man1)
set(vostrel_completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

install(FILES ${PROJECT_SOURCE_DIR}/doc/man/vostrel-convert.1 DESTINATION ${vostrel_man1_dir})
install(FILES ${PROJECT_SOURCE_DIR}/completion/vostrel-convert DESTINATION ${vostrel_completion_dir})
if(VOSTREL_GUI)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/man/vostrel.1 DESTINATION ${vostrel_man1_dir})
  install(FILES ${PROJECT_SOURCE_DIR}/completion/vostrel DESTINATION ${vostrel_completion_dir})
  # Debian 12's shared-mime-info does not know text/x-asm, so the window brings its own.
  install(FILES ${PROJECT_SOURCE_DIR}/src/ui/resources/vostrel-mime.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME vostrel.xml)
endif()
