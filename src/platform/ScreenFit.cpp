// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/ScreenFit.h"

#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

TScreenFit::TScreenFit(QWidget& window)
    : QObject(&window), FWindow(window), FDesignedOuterSize(window.size()) {
  FitOnScreen();
  window.installEventFilter(this);
}

bool TScreenFit::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == &FWindow && !FOuterSizeFitted &&
      (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize))
    FitOuterSize();
  return QObject::eventFilter(watched, event);
}

void TScreenFit::FitOnScreen() {
  // Before the window exists, so that the position still counts the frame in once the window
  // manager has told it, as the design's own position does.
  const QScreen* shownOn = FWindow.screen();
  if (shownOn == nullptr) return;
  // At a large scale factor the designed size, in the window's units, outgrew a 1600x1000 screen.
  const QRect available = shownOn->availableGeometry();
  if (available.contains(QRect(FWindow.pos(), FDesignedOuterSize))) return;
  QRect outer(FWindow.pos(), FDesignedOuterSize.boundedTo(available.size()));
  outer.moveLeft(std::clamp(outer.left(), available.left(), available.right() - outer.width() + 1));
  outer.moveTop(std::clamp(outer.top(), available.top(), available.bottom() - outer.height() + 1));
  FDesignedOuterSize = outer.size();
  FWindow.move(outer.topLeft());
  FWindow.resize(outer.size());
}

void TScreenFit::FitOuterSize() {
  // The designed size is the outer one; a window manager's frame is known only once the window
  // is shown, and is taken off the client size once.
  const QSize frame = FWindow.frameGeometry().size() - FWindow.geometry().size();
  if (frame.width() <= 0 && frame.height() <= 0) return;
  FOuterSizeFitted = true;
  FWindow.resize(FDesignedOuterSize - frame);
}
