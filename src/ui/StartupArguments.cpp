// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "ui/StartupArguments.h"

#include "ui/VostrelU1.h"

// Read by hand rather than with QCommandLineParser, which would change what the command line
// means: it takes "--h" and (in its long-word mode) "-help" for --help, and its unknown names
// come without their dashes, so that "-x" and "--x" could no longer be told as written. The names
// come as the program holds file names (platform/System.h: ProgramArguments).
TStartupArguments ParseStartupArguments(int argc, char** argv) {
  return ParseStartupArguments(std::vector<std::string>(argv, argv + argc));
}

TStartupArguments ParseStartupArguments(const std::vector<std::string>& argv) {
  TStartupArguments arguments;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      arguments.Help = true;
    } else if (!optionsEnded && arg == "--version") {
      arguments.Version = true;
    } else if (!optionsEnded && arg.size() > 1 && arg.starts_with('-')) {
      arguments.Error = "unknown option '" + std::string(arg) + "'";
      return arguments;
    } else if (arguments.File) {
      // One window holds one file: a second name would be dropped without a word.
      arguments.Error =
          "one FILE at most, not '" + *arguments.File + "' and '" + std::string(arg) + "'";
      return arguments;
    } else {
      arguments.File = std::string(arg);
    }
  }
  return arguments;
}

void OpenAtStartup(TForm1& form, const std::string& argument) {
  form.OpenFileLater(argument);
}
