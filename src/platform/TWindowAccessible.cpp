// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/TWindowAccessible.h"

#include <QAccessible>
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QRect>

namespace {

// A separator line of a menu: no name, no actions, where the menu draws it.
class TSeparatorAccessible final : public QAccessibleInterface {
 public:
  TSeparatorAccessible(QMenu* menu, QAction* action) : FMenu(menu), FAction(action) {}

  // The pointers clear themselves when the menu or the action is destroyed, so an interface still
  // held by then reports itself invalid instead of reaching a dead object.
  bool isValid() const override { return FMenu && FAction; }
  QObject* object() const override { return FAction; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(FMenu);
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text) const override { return {}; }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::Separator; }
  QAccessible::State state() const override {
    QAccessible::State state;
    // The order matters: a menu that has gone makes the first test true, and FMenu is then not
    // dereferenced.
    state.invisible = !isValid() || !FMenu->isVisible();
    return state;
  }
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect shown = FMenu->actionGeometry(FAction);
    // The menu gives the line's place in its own coordinates, while accessibility rectangles are
    // in screen coordinates.
    return {FMenu->mapToGlobal(shown.topLeft()), shown.size()};
  }

 private:
  QPointer<QMenu> FMenu;
  QPointer<QAction> FAction;
};

}  // namespace

TWindowAccessible::TWindowAccessible(QWidget* window)
    : QAccessibleWidget(window, QAccessible::Window) {}

// Qt asks with the object's class name and then those of its base classes, so a subclass of
// QMainWindow is matched here too. Null leaves the object to other factories.
QAccessibleInterface* TWindowAccessible::Factory(const QString& key, QObject* object) {
  if (key == QLatin1String("QMainWindow") && object->isWidgetType())
    return new TWindowAccessible(static_cast<QWidget*>(object));
  if (key == QLatin1String("QAction")) {
    auto* action = static_cast<QAction*>(object);
    if (!action->isSeparator()) return nullptr;
    // A separator belonging to several menus is tied to the first one found; one in no menu gets
    // null.
    for (QObject* shownIn : action->associatedObjects())
      if (auto* menu = qobject_cast<QMenu*>(shownIn)) return new TSeparatorAccessible(menu, action);
  }
  return nullptr;
}

QList<QAccessibleInterface*> TWindowAccessible::ShownChildren() const {
  QList<QAccessibleInterface*> shown;
  // The base class is named in these calls because the overrides below call this method themselves
  // and would recurse without end.
  const int count = QAccessibleWidget::childCount();
  for (int index = 0; index < count; ++index) {
    QAccessibleInterface* child = QAccessibleWidget::child(index);
    if (child == nullptr) continue;
    const QObject* object = child->object();
    // isHidden, unlike !isVisible, does not drop children merely because the window itself is not
    // shown.
    if (object != nullptr && object->isWidgetType() &&
        static_cast<const QWidget*>(object)->isHidden())
      continue;
    shown.append(child);
  }
  return shown;
}

int TWindowAccessible::childCount() const {
  return static_cast<int>(ShownChildren().size());
}

// Indices count shown children only: with the second of three hidden, childCount is 2 and child(1)
// is the base class's child 2.
QAccessibleInterface* TWindowAccessible::child(int index) const {
  const QList<QAccessibleInterface*> shown = ShownChildren();
  return index >= 0 && index < shown.size() ? shown.at(index) : nullptr;
}

int TWindowAccessible::indexOfChild(const QAccessibleInterface* child) const {
  // A hidden child gives -1, in step with child().
  return static_cast<int>(ShownChildren().indexOf(const_cast<QAccessibleInterface*>(child)));
}

QAccessibleInterface* TWindowAccessible::childAt(int x, int y) const {
  for (QAccessibleInterface* child : ShownChildren())
    if (child->rect().contains(x, y)) return child;
  return nullptr;
}
