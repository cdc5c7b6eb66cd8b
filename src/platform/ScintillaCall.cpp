// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/ScintillaCall.h"

#include <Qsci/qsciscintillabase.h>

std::intptr_t SendScintillaWide(const QsciScintillaBase& widget, unsigned int message,
                                std::uintptr_t wParam, std::intptr_t lParam) {
  // Scintilla's direct function: what SendScintilla calls too, without the narrowing to long.
  using TDirectFunction = std::intptr_t (*)(void*, unsigned int, std::uintptr_t, std::intptr_t);
  const auto direct = reinterpret_cast<TDirectFunction>(
      widget.SendScintillaPtrResult(QsciScintillaBase::SCI_GETDIRECTFUNCTION));
  void* const self = widget.SendScintillaPtrResult(QsciScintillaBase::SCI_GETDIRECTPOINTER);
  return direct(self, message, wParam, lParam);
}
