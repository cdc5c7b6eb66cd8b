// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Start-up: the application object, the main window, the file named on the command line, the
// message loop.
#include <cstdio>
#include <exception>
#include <optional>

#include "platform/System.h"
#include "platform/TApplication.h"
#include "ui/StartupArguments.h"
#include "ui/VostrelU1.h"

namespace {

// --help and --version are answered and usage errors reported on the terminal; the code to exit
// with, or nothing when the program is to go on.
std::optional<int> AnswerCommandLine(const TStartupArguments& arguments) {
  if (!arguments.Error.empty()) {
    std::fprintf(stderr, "vostrel: %s\nTry 'vostrel --help'.\n", arguments.Error.c_str());
    return UsageExitCode;
  }
  if (arguments.Help) {
    std::fwrite(StartupUsageText.data(), 1, StartupUsageText.size(), stdout);
    return 0;
  }
  if (arguments.Version) {
    std::printf("vostrel %s\n", VOSTREL_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version need no display; Qt's own options are known only once Qt has taken them.
  if (const TStartupArguments early = ParseStartupArguments(argc, argv);
      early.Error.empty() && (early.Help || early.Version))
    return *AnswerCommandLine(early);
  TApplication application(argc, argv);
  const TStartupArguments arguments = ParseStartupArguments(ProgramArguments(argc, argv));
  if (const std::optional<int> exitCode = AnswerCommandLine(arguments)) return *exitCode;
  try {
    application.Initialize();
    application.CreateForm(Form1);
  } catch (const std::exception& failure) {
    ReportStartupFailure(failure);
    return TApplication::StartupFailedExitCode;
  }
  if (arguments.File) OpenAtStartup(*Form1, *arguments.File);
  return application.Run();
}
