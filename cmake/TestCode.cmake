# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# How the tests' own code is compiled, included by each test folder. In the optimised builds it is
# compiled with -Og: it is built for every check and run once, and at -O2 its compile took most of
# each build (a test file: 11.6 s at -O2, 5.1 s at -Og). The code under test keeps the build's own
# flags; a Debug build stays at -O0.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Og>)
