# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Cross-building for 64-bit Windows on a Debian host with MinGW-w64 (g++-mingw-w64-x86-64-posix:
# the posix thread model, which std::thread needs), and the tests run through wine64.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
#
# The window needs Qt, which the archive has for Linux only: a Windows build has the core, its
# tests and the converter. GoogleTest is built from Debian's sources (googletest), and Highway's
# headers, which have no MinGW package, are those of libhwy-dev (they are the same for every x86
# compiler), reached through a folder of the build that holds only them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOSTREL_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOSTREL_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOSTREL_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOSTREL_CROSS_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VOSTREL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone on a bare Windows: the compiler's runtimes and winpthread linked in,
# no MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# wine64 runs the tests headless (no display, no debug chatter) in a prefix of the build's own,
# made once when the build is configured (see cmake/WindowsCrossBuild.cmake).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
