// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Menus' separator lines, drawn alike in every menu of the program: the line alone, in the
// palette's mid colour.
#pragma once

class QMenu;
class QStyle;
class QWidget;

// The style that draws owner's menus' separators; one per owner, made on first use and owned by
// it. Qt's styles write a separator's caption beside its line, and the design's separators keep
// "-" as theirs; Fusion's own line, a translucent black, all but vanishes on a dark theme.
QStyle* SeparatorLineStyle(QWidget& owner);

// Gives menu owner's separator style.
void DrawSeparatorsAsLines(QMenu& menu, QWidget& owner);
