// Start-up: the application object, the main window, the message loop.
#include <exception>

#include "platform/TApplication.h"
#include "ui/VostrelU1.h"

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  try {
    application.Initialize();
    application.CreateForm(Form1);
  } catch (const std::exception& failure) {
    ReportStartupFailure(failure);
    return TApplication::StartupFailedExitCode;
  }
  return application.Run();
}
