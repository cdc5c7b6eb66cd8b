// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/TTypeAhead.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "platform/WhenNoModalBox.h"

namespace {

bool IsOtherInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
      return true;
    default:
      return false;
  }
}

}  // namespace

TTypeAhead::TTypeAhead(QWidget& window) : QObject(&window), FWindow(window) {}

TTypeAhead::~TTypeAhead() {
  if (FHolding) QCoreApplication::instance()->removeEventFilter(this);
}

void TTypeAhead::Hold() {
  if (!FHolding) QCoreApplication::instance()->installEventFilter(this);
  FHolding = true;
}

void TTypeAhead::Release() {
  if (!FHolding || FReleaseQueued) return;
  if (FKeys.empty()) {
    // Nothing to keep the order of: the next key goes straight where it is typed.
    FHolding = false;
    QCoreApplication::instance()->removeEventFilter(this);
    return;
  }
  FReleaseQueued = true;
  // A box the command left up (a failure, a warning) takes its own keys first.
  WhenNoModalBox(this, [this] { HandOn(); });
}

void TTypeAhead::HandOn() {
  FReleaseQueued = false;
  FHolding = false;
  QCoreApplication::instance()->removeEventFilter(this);
  std::vector<std::unique_ptr<QKeyEvent>> keys;
  keys.swap(FKeys);
  for (const std::unique_ptr<QKeyEvent>& key : keys) {
    QWidget* target = FWindow.focusWidget();
    if (target == nullptr) break;
    QCoreApplication::sendEvent(target, key.get());
  }
}

void TTypeAhead::TakePending() {
  if (!FHolding) return;
  FDropOtherInput = true;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  FDropOtherInput = false;
}

bool TTypeAhead::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (FDropOtherInput && IsOtherInput(type)) return true;
  // A key reaches its widget once (through its window first, which is not held).
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWidgetType())
    return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  // Esc, and keys in a box the command left up, are that box's.
  if (key->key() == Qt::Key_Escape || (FReleaseQueued && QApplication::activeModalWidget()))
    return false;
  FKeys.push_back(std::make_unique<QKeyEvent>(
      type, key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
      key->nativeModifiers(), key->text(), key->isAutoRepeat(), static_cast<quint16>(key->count()),
      key->device()));
  return true;
}
