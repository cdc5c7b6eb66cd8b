// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/WhenNoModalBox.h"

#include <QApplication>
#include <QTimer>

#include <utility>

namespace {

// How often work waiting for a box to go looks again.
constexpr int ModalPollMs = 20;

}  // namespace

void WhenNoModalBox(QObject* context, std::function<void()> work) {
  QTimer::singleShot(0, context, [context, work = std::move(work)]() mutable {
    if (QApplication::activeModalWidget() != nullptr) {
      QTimer::singleShot(ModalPollMs, context, [context, work = std::move(work)]() mutable {
        WhenNoModalBox(context, std::move(work));
      });
      return;
    }
    work();
  });
}
