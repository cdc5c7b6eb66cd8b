// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The command line of the window program: at most one FILE, opened at start-up as the Open
// command opens the file its dialog names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TForm1;

// Exit code for a command line the program does not understand.
constexpr int UsageExitCode = 2;

constexpr std::string_view StartupUsageText =
    "Usage: vostrel [OPTION]... [FILE]\n"
    "Open the assembler source FILE converted to the dollar notation, as File > Open would;\n"
    "with no FILE, start with an empty text.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -display DISPLAY, ...) are taken too. \"--\" ends the\n"
    "options, so that a FILE may start with \"-\".\n";

struct TStartupArguments {
  bool Help = false;
  bool Version = false;
  std::optional<std::string> File;
  std::string Error;  // why the command line was refused; empty when it was not
};

// The arguments after the program's name, once Qt has taken its own out of them.
TStartupArguments ParseStartupArguments(const std::vector<std::string>& argv);
TStartupArguments ParseStartupArguments(int argc, char** argv);

// Opens the file named on the command line as Open does once its dialog confirms that name: the
// full path of it, the current directory moved to its folder, then TForm1::OpenFile. The open
// runs from the message loop, so that a failure reaches the user through the failure report
// while the window stays, exactly as after a failed Open.
void OpenAtStartup(TForm1& form, const std::string& argument);
