// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Key presses that a screen reader held back, handed to the widget they were meant for. With a
// reader listening, Qt's accessibility bridge keeps each key press until the reader has answered,
// then gives it to the window it was pressed in; a shortcut is not held. A menu that a shortcut
// opened meanwhile then takes the presses made before it was open: the held press of Alt closed
// the File menu that Alt+F had just opened, and the keys after it went into the text.
#pragma once

#include <QObject>
#include <QPointer>
#include <Qt>

#include <cstddef>
#include <deque>

class QWidget;

class THeldKeys final : public QObject {
 public:
  explicit THeldKeys(QObject* parent = nullptr) : QObject(parent) {}

  // Presses remembered at most; older ones were handed back long ago, or never will be.
  static constexpr std::size_t MaxPresses = 256;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A key press as it happened: the menu open then, and the widget with the focus. The press of
  // a modifier key carries that modifier in its shortcut check, not in the press itself.
  struct TPress {
    int Key;
    quint32 ScanCode;
    QPointer<QWidget> Popup;
    QPointer<QWidget> Focus;
  };

  std::deque<TPress> FPresses;
};
