// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The texts of the application object: its title and what its error boxes say. Plain string
// routines, so that the rules can be checked without a window.
#pragma once

#include <string>
#include <string_view>

// The title from the program file's full path: the name after the last "/", cut at its first
// ".", every character after the first in lower case ("/usr/bin/VOSTREL.EXE" gives "Vostrel").
std::string TitleFromProgramPath(std::string_view path);

// A failure's message as an error box shows it: a period is added when the last byte sorts after
// "." ("Cannot open file x" gets one, "Done." and "Stop!" keep their end).
std::string ErrorBoxText(std::string_view message);

// What the start-up failure report says: the failure's class and its message.
std::string StartupFailureText(std::string_view className, std::string_view message);
