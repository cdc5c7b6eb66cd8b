// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The window's structure as a screen reader sees it: what the user sees, and nothing else. A widget
// the window keeps hidden (the scratch area of the conversion pass) is not one of its children,
// and a menu separator is a line with no name (the design's separators keep "-" as their text).
#pragma once

#include <QAccessibleWidget>
#include <QString>

class QObject;

class TWindowAccessible final : public QAccessibleWidget {
 public:
  explicit TWindowAccessible(QWidget* window);

  // The factory to install with QAccessible::installFactory: a main window gets this interface,
  // a separator in a menu TSeparatorAccessible.
  static QAccessibleInterface* Factory(const QString& key, QObject* object);

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;

 private:
  QList<QAccessibleInterface*> ShownChildren() const;
};
