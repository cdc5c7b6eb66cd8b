// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A Scintilla message with arguments and result as wide as a pointer on every system. QScintilla's
// SendScintilla takes and returns long, which is 32 bits on 64-bit Windows: positions past 2 GiB
// would be cut there, and its (unsigned long, long) and (uintptr_t, ...) overloads are ambiguous.
#pragma once

#include <cstdint>

class QsciScintillaBase;

std::intptr_t SendScintillaWide(const QsciScintillaBase& widget, unsigned int message,
                                std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
