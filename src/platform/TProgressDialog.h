// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The progress of a long command: nothing while it is short; once it has lasted ShowAfterMs, a
// small modal dialog with a bar and a Cancel button. Every report gives the event loop a turn, so
// that the windows stay painted while the command works.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <string>

#include "document/Progress.h"

class QLabel;
class QProgressBar;

class TProgressDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int DefaultShowAfterMs = 500;

  // Whether the event loop gets turns before the dialog shows. A command picked from a menu whose
  // window needs no painting (Save) waits: a turn taken while the menu is still closing left the
  // menu bar's next Alt+letter unanswered.
  enum class TEarlyTurns { Given, None };

  // text: what the command does, shown above the bar.
  TProgressDialog(QWidget* owner, const std::string& text, TEarlyTurns early = TEarlyTurns::Given);
  // Once shown, gives the keyboard back to the owner before the dialog goes.
  ~TProgressDialog() override;

  // Tells how far the command has got (done of whole; whole 0 when unknown) and gives the event
  // loop a turn. False once the user has asked to stop: the Cancel button, Esc or the close box.
  bool Advance(std::uint64_t done, std::uint64_t whole);
  // A report for one stage of the command, which fills the bar from from to to (fractions of it).
  TProgress Stage(double from, double to);

  bool Cancelled() const { return FCancelled; }
  // From here on the command cannot be stopped: Cancel, Esc and the close box do nothing.
  void EndCancel();

  // Runs just before the dialog shows: the dialog then blocks the other windows, and Qt drops
  // what the user did in them that has not been handled yet.
  std::function<void()> BeforeShown;

  // How long a command runs before its dialog shows; tests lower it.
  static int ShowAfterMs;
  // Called once the dialog has been shown, for tests.
  static std::function<void(TProgressDialog&)> ShownForTesting;

 protected:
  void reject() override;

 private:
  void HandKeyboardBack();

  QLabel* FLabel;
  QProgressBar* FBar;
  QElapsedTimer FClock;
  qint64 FLastTurnMs = 0;
  qint64 FShownAtMs = 0;
  TEarlyTurns FEarlyTurns;
  bool FCancelled = false;
  bool FCancelEnded = false;
  bool FShown = false;
};
