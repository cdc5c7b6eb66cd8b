// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/TProgressDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ReadableText.h"
#include "platform/TApplication.h"

namespace {

// The bar counts in thousandths.
constexpr int BarSteps = 1000;
constexpr int DialogMinimumWidth = 360;
// The event loop gets a turn this often while the command works: often enough for a window that
// has just been uncovered to be painted soon, seldom enough to cost the command nothing.
constexpr int TurnIntervalMs = 40;
// The longest input waits, once the dialog shows, for the dialog to get the keyboard.
constexpr qint64 KeyboardWaitMs = 300;

}  // namespace

int TProgressDialog::ShowAfterMs = TProgressDialog::DefaultShowAfterMs;
std::function<void(TProgressDialog&)> TProgressDialog::ShownForTesting;

TProgressDialog::TProgressDialog(QWidget* owner, const std::string& text, TEarlyTurns early)
    : QDialog(owner),
      FLabel(new QLabel(ReadableText(text), this)),
      FBar(new QProgressBar(this)),
      FEarlyTurns(early) {
  setWindowTitle(Application ? QString::fromLocal8Bit(Application->Title()) : QString());
  // Like the message boxes: every window of the program waits while it is up.
  setWindowModality(Qt::ApplicationModal);
  setMinimumWidth(DialogMinimumWidth);
  FLabel->setTextFormat(Qt::PlainText);
  FLabel->setWordWrap(true);
  FBar->setRange(0, BarSteps);
  FBar->setValue(0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &TProgressDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FLabel);
  layout->addWidget(FBar);
  layout->addWidget(buttons);
  FClock.start();
}

TProgressDialog::~TProgressDialog() {
  if (!FShown) return;
  try {
    HandKeyboardBack();
  } catch (...) {
    // A destructor does not throw; the keys then wait where they are.
  }
}

void TProgressDialog::HandKeyboardBack() {
  // Keys typed while the dialog goes are addressed to its window: a key the system had sent it
  // and not yet delivered when the window was destroyed was dropped. Hidden, the window still
  // takes them, and the owner is no longer blocked; once the owner has the keyboard, every key
  // addressed to the dialog has been delivered, since the system sends events in order.
  QWidget* owner = parentWidget();
  hide();
  if (owner == nullptr || !owner->isVisible()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  owner->activateWindow();
  QElapsedTimer waited;
  waited.start();
  // Not for ever: a window manager may keep the keyboard elsewhere.
  while (!owner->isActiveWindow() && waited.elapsed() < KeyboardWaitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(1);
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool TProgressDialog::Advance(std::uint64_t done, std::uint64_t whole) {
  if (whole > 0)
    FBar->setValue(static_cast<int>(static_cast<double>(std::min(done, whole)) /
                                    static_cast<double>(whole) * BarSteps));
  if (!isVisible() && !FCancelled && FClock.elapsed() >= ShowAfterMs) {
    if (BeforeShown) BeforeShown();
    show();
    FShown = true;
    // The keyboard follows it: keys sent to a window it blocks are dropped.
    activateWindow();
    FShownAtMs = FClock.elapsed();
    if (ShownForTesting) ShownForTesting(*this);
  }
  if (isVisible() ||
      (FEarlyTurns == TEarlyTurns::Given && FClock.elapsed() >= FLastTurnMs + TurnIntervalMs)) {
    FLastTurnMs = FClock.elapsed();
    // Until the dialog is up, nothing the user does may reach the window whose command is
    // working; once it is, the dialog keeps it from the other windows and takes the Cancel itself.
    // Until the window manager has given it the keyboard (not for ever: one may not), input
    // waits, rather than reach the window the dialog blocks, which drops it.
    const bool keyboardHere = isActiveWindow() || FClock.elapsed() >= FShownAtMs + KeyboardWaitMs;
    QCoreApplication::processEvents(
        isVisible() && keyboardHere ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  }
  return !FCancelled;
}

TProgress TProgressDialog::Stage(double from, double to) {
  return [this, from, to](std::uint64_t done, std::uint64_t whole) {
    const double part =
        whole > 0 ? static_cast<double>(std::min(done, whole)) / static_cast<double>(whole) : 0.0;
    return Advance(static_cast<std::uint64_t>((from + (to - from) * part) * BarSteps), BarSteps);
  };
}

void TProgressDialog::EndCancel() {
  FCancelEnded = true;
  if (auto* buttons = findChild<QDialogButtonBox*>()) buttons->setEnabled(false);
}

void TProgressDialog::reject() {
  // Stays up until the command has stopped; the command then closes it.
  if (!FCancelEnded) FCancelled = true;
}
