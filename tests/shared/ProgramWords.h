// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The words the converter under test gives for a system's reasons: Linux's, or, where the tests
// run the Windows program under wine (VOSTREL_CONVERT_WINDOWS), Windows' own as wine words them.
#pragma once

#include <string>

#ifdef VOSTREL_CONVERT_WINDOWS
inline constexpr bool ConvertIsWindows = true;
#else
inline constexpr bool ConvertIsWindows = false;
#endif

// The reason for a full disk, a file that is not there, a folder on the way that is not there, and
// a folder opened as a file.
inline const std::string NoSpace = ConvertIsWindows ? "Disk full" : "No space left on device";
inline const std::string NoSuchFile =
    ConvertIsWindows ? "File not found" : "No such file or directory";
inline const std::string NoSuchFolder =
    ConvertIsWindows ? "Path not found" : "No such file or directory";
inline const std::string IsAFolder = ConvertIsWindows ? "Access denied" : "Is a directory";
// The reason for a read or write of a closed standard input or output.
inline const std::string BadDescriptor =
    ConvertIsWindows ? "Invalid handle" : "Bad file descriptor";
