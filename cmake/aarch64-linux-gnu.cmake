# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Cross-building for 64-bit ARM Linux on a Debian host: the cross compiler of g++-aarch64-linux-gnu,
# the arm64 libraries of Debian's multiarch packages (libgtest-dev:arm64, libhwy-dev:arm64) under
# /usr/lib/aarch64-linux-gnu, and the tests run through qemu-user.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DVOSTREL_GUI=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VOSTREL_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VOSTREL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VOSTREL_CROSS_TRIPLE}-g++)

# Packages and libraries are looked up in the target's multiarch folders (lib/aarch64-linux-gnu),
# where the host's own (lib/x86_64-linux-gnu) are not.
set(CMAKE_LIBRARY_ARCHITECTURE ${VOSTREL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${VOSTREL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# qemu runs the tests with the loader and the C library of Debian's multiarch libc6:arm64 (which
# the arm64 packages bring), one build of both: a loader and a C library of different builds hang
# in fork(). No -L sysroot: qemu would then take "/" itself for that folder, and a save that walks
# its path from the root would find nothing there.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
