// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Keys typed while a command works, held and handed on once it has finished, in the order they
// were typed. While a long Open or Save runs, its progress dialog has the keyboard, and without
// this the keys a user types ahead (Ctrl+End, the first letters of an edit) went into the dialog
// and were lost. Esc is not held: it is the progress dialog's Cancel.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QKeyEvent;
class QWidget;

class TTypeAhead final : public QObject {
 public:
  // Keys are handed to window's focus widget; owned by window.
  explicit TTypeAhead(QWidget& window);
  ~TTypeAhead() override;

  // From now on every key press and release but Esc is held.
  void Hold();
  // Hands the held keys on from the event loop, once any modal box has gone; keys typed until
  // then are held too, so that none overtakes another. With none held, holding just ends.
  void Release();

  // While holding: takes what the user has done and the program not yet handled. Keys are held;
  // the rest (clicks, the wheel, drops) is dropped, as a modal dialog about to show would drop
  // it. Keys typed ahead were lost otherwise: a modal dialog makes Qt drop the keys still waiting
  // for the window it blocks.
  void TakePending();

  bool Holding() const { return FHolding; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void HandOn();

  QWidget& FWindow;
  bool FHolding = false;
  bool FReleaseQueued = false;
  bool FDropOtherInput = false;
  std::vector<std::unique_ptr<QKeyEvent>> FKeys;
};
