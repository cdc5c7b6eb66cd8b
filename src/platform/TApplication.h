// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The application object: the title, the icon, the main form, the message loop, and the failure
// report that every command relies on instead of catching its own failures.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <exception>
#include <new>
#include <string>

class QWidget;

class TApplication : public QApplication {
  Q_OBJECT

 public:
  // Exit code when the program cannot start (no display, no window).
  static constexpr int StartupFailedExitCode = 1;
  // The compiled-in icon every window of the program shows.
  static constexpr const char* MainIconResource = ":/icons/MAINICON.png";

  // Without a display Qt would abort; the program then says so on standard error and ends with
  // StartupFailedExitCode instead.
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  const std::string& Title() const { return FTitle; }

  // A start-up hook would run here; the program registers none.
  void Initialize() {}

  // Allocates a TForm, points reference at it before its construction begins, so that code run
  // during construction finds the window, and back at nullptr when construction fails. The first
  // form created becomes the main form; the application owns it.
  template <class TForm>
  void CreateForm(TForm*& reference);

  QWidget* MainForm() const { return FMainForm; }

  // Shows the main form and runs the message loop until the program is to end; the loop's exit
  // code.
  int Run();

  // Catches what escapes the handling of an event: EAbort silently, every other failure shown in
  // one error box; the loop then goes on.
  bool notify(QObject* receiver, QEvent* event) override;

  // The error box of the failure report: the title as caption, the stop icon, OK; the system's
  // reason, when known, as the box's secondary text.
  void ShowException(const std::string& message, const std::string& reason = {});
  // A box captioned with the title; text (and detail, under it) shown as plain text, never markup.
  void MessageBox(const std::string& text, QMessageBox::Icon icon, const std::string& detail = {});

 private:
  void AdoptMainForm(QWidget* form);

  std::string FTitle;
  QPointer<QWidget> FMainForm;
};

// The one application object, from its construction to its destruction.
extern TApplication* Application;

// The start-up failure report, for a failure before the message loop runs: an "Application Error"
// box with the failure's class and message where a display exists, the same text on standard error.
void ReportStartupFailure(const std::exception& failure);

template <class TForm>
void TApplication::CreateForm(TForm*& reference) {
  static_assert(alignof(TForm) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  void* memory = ::operator new(sizeof(TForm));
  reference = static_cast<TForm*>(memory);
  try {
    new (memory) TForm();
  } catch (...) {
    reference = nullptr;
    ::operator delete(memory);
    throw;
  }
  AdoptMainForm(reference);
}
