#include "ui/StartupArguments.h"

#include "ui/VostrelU1.h"

TStartupArguments ParseStartupArguments(int argc, char** argv) {
  TStartupArguments arguments;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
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
