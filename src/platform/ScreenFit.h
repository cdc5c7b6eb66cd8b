// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A window's designed geometry fitted to the screen it is shown on: the designed outer size and
// position are kept where the screen's available area holds them, else the window is shrunk and
// moved into that area; once a window manager's frame is known, it is taken off the client size.
#pragma once

#include <QObject>
#include <QSize>

class QWidget;

class TScreenFit final : public QObject {
 public:
  // Fits window, as its design left it, at once; owned by the window.
  explicit TScreenFit(QWidget& window);

  QSize DesignedOuterSize() const { return FDesignedOuterSize; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FitOnScreen();
  void FitOuterSize();

  QWidget& FWindow;
  QSize FDesignedOuterSize;
  bool FOuterSizeFitted = false;
};
