// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The system's words for an errno, as the messages give a failure's reason: the C library's on
// POSIX, Windows' own for the matching Windows error on Windows (document/posix,
// document/windows). A program's messages thus read alike whichever way a failure came.
#pragma once

#include <string>

std::string ErrnoReason(int error);
