// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/THeldKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

bool THeldKeys::eventFilter(QObject* watched, QEvent* event) {
  // The window of the press receives each key first: the shortcut check at the moment of the
  // press (never held), then the press itself, at once or once the reader has answered.
  if (!watched->isWindowType()) return false;
  const QEvent::Type type = event->type();
  if (type == QEvent::ShortcutOverride && event->spontaneous()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    FPresses.push_back({key->key(), key->nativeScanCode(), QApplication::activePopupWidget(),
                        QApplication::focusWidget()});
    if (FPresses.size() > MaxPresses) FPresses.pop_front();
    return false;
  }
  if (type != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const auto press = std::find_if(FPresses.begin(), FPresses.end(), [key](const TPress& p) {
    return p.Key == key->key() && p.ScanCode == key->nativeScanCode();
  });
  if (press == FPresses.end()) return false;
  const TPress pressed = *press;
  // Presses before it that never came (a shortcut took them) are done with too.
  FPresses.erase(FPresses.begin(), press + 1);
  QWidget* popup = QApplication::activePopupWidget();
  if (event->spontaneous() || popup == nullptr || popup == pressed.Popup) return false;
  // Pressed before this menu was open: the key goes where it was pressed.
  if (pressed.Focus) QCoreApplication::sendEvent(pressed.Focus, key);
  return true;
}
