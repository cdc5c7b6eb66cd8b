// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/TApplication.h"

#include <cxxabi.h>

#include <QAccessible>
#include <QFile>
#include <QIcon>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "document/Exceptions.h"
#include "platform/FailureReport.h"
#include "platform/ReadableText.h"
#include "platform/System.h"
#include "platform/THeldKeys.h"
#include "platform/TWindowAccessible.h"

// Starts Qt with a missing display turned into a readable message, runs the event loop, and
// reports what event handlers throw. Construction installs a temporary message handler before the
// QApplication base is built and puts the earlier one back straight after. Events then pass
// through notify, whose caught failures go by way of ShowException to MessageBox.
// ReportStartupFailure covers failures before the loop and reads the Application pointer to learn
// whether a box can be shown.
TApplication* Application = nullptr;

namespace {

constexpr const char* StartupFailureCaption = "Application Error";

QtMessageHandler PreviousMessageHandler = nullptr;

void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (PreviousMessageHandler) {
    PreviousMessageHandler(type, context, message);
  } else {
    // qFormatLogMessage adds no line end of its own, so one is written after it.
    std::fputs(qPrintable(qFormatLogMessage(type, context, message)), stderr);
    std::fputc('\n', stderr);
  }
}

// Qt ends with abort() when it finds no display; during start-up that becomes a clear message
// and a plain failing exit code.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
  if (type != QtFatalMsg) {
    PassOn(type, context, message);
    return;
  }
  std::fprintf(stderr,
               "%s\nThe program cannot start: no display could be opened to show its "
               "window (is DISPLAY or WAYLAND_DISPLAY set?).\n",
               qPrintable(message));
  // _Exit need not flush streams and runs no destructors, so the text is pushed out first.
  std::fflush(stderr);
  std::_Exit(TApplication::StartupFailedExitCode);
}

// Hands argc back unchanged so that the call can sit in the base initializer and run before
// QApplication's constructor.
int& InstallStartupMessageHandler(int& argc) {
  PreviousMessageHandler = qInstallMessageHandler(StartupMessageHandler);
  return argc;
}

std::string ClassNameOf(const std::exception& failure) {
  if (const auto* exception = dynamic_cast<const Exception*>(&failure))
    return exception->ClassName();
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free. St9bad_alloc becomes
  // std::bad_alloc; the raw name is used when demangling fails.
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(typeid(failure).name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : typeid(failure).name();
}

// Messages name files by the system's bytes; those that are not UTF-8 are shown as \xHH.
QString FromLocal(const std::string& text) {
  return ReadableText(text);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(InstallStartupMessageHandler(argc), argv),
      FTitle(TitleFromProgramPath(QFile::encodeName(applicationFilePath()).toStdString())) {
  qInstallMessageHandler(PreviousMessageHandler);
  Application = this;
  setWindowIcon(QIcon(MainIconResource));
  PrepareProcess();
  installEventFilter(new THeldKeys(this));
  QAccessible::installFactory(TWindowAccessible::Factory);
}

// The form goes first, while QApplication and the Application pointer can still serve its
// destructor. A form already destroyed has set the QPointer to null, and deleting null does
// nothing.
TApplication::~TApplication() {
  delete FMainForm;
  Application = nullptr;
}

void TApplication::AdoptMainForm(QWidget* form) {
  if (!FMainForm) FMainForm = form;
}

int TApplication::Run() {
  if (FMainForm) FMainForm->show();
  return exec();
}

// Handlers are tried in order, so EAbort is dropped before those that open a box. After a caught
// failure the event counts as not handled.
bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const EAbort&) {
  } catch (const Exception& failure) {
    ShowException(failure.Message(), failure.Reason());
  } catch (const std::exception& failure) {
    ShowException(failure.what());
  }
  return false;
}

void TApplication::ShowException(const std::string& message, const std::string& reason) {
  MessageBox(ErrorBoxText(message), QMessageBox::Critical, reason);
}

void TApplication::MessageBox(const std::string& text, QMessageBox::Icon icon,
                              const std::string& detail) {
  // Read before the box takes the activation; the QPointer turns null if the window is destroyed
  // while the box's own event loop runs.
  const QPointer<QWidget> active = activeWindow();
  QMessageBox box(icon, FromLocal(FTitle), FromLocal(text), QMessageBox::Ok, active);
  // The system's reason, under the message the user knows.
  if (!detail.empty()) box.setInformativeText(FromLocal(detail));
  // A path in a message may hold "<": it is text, not markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  // Not every platform gives the activation back when the box goes.
  if (active) active->activateWindow();
}

// Standard error comes first, since no box can be built without an application object.
void ReportStartupFailure(const std::exception& failure) {
  const std::string text = StartupFailureText(ClassNameOf(failure), failure.what());
  std::fprintf(stderr, "%s: %s\n", StartupFailureCaption, text.c_str());
  std::fflush(stderr);
  if (!Application) return;
  QMessageBox box(QMessageBox::Critical, StartupFailureCaption, FromLocal(text), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
