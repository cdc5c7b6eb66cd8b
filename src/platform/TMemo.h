// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The text area: a plain, non-wrapping editor over bytes, with its line list and the marks of the
// conversion's changes. Built on QScintilla in 8-bit mode, so that every byte 0x01-0xFF of a file
// comes back unchanged on save. This part sets the widget up and handles its keys and events.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <cstddef>

#include "conversion/ConversionPass.h"
#include "platform/TConversionMarks.h"
#include "platform/TMemoStrings.h"

class TMemo : public QsciScintilla {
  Q_OBJECT
  // The design's lines: the text becomes them, each followed by CR LF; the flag stays clear.
  Q_PROPERTY(QStringList lines READ DesignLines WRITE SetDesignLines)
  // False: Tab moves the focus, as in any other widget.
  Q_PROPERTY(bool wantTabs READ WantTabs WRITE SetWantTabs)
  // Family and pixel size; a family that is not installed gives the fixed system font.
  Q_PROPERTY(QFont textFont READ TextFont WRITE SetTextFont)

 public:
  static constexpr std::size_t DefaultCapacity = TMemoStrings::DefaultCapacity;
  static constexpr int ConversionMarkIndicator = TConversionMarks::MarkIndicator;
  static constexpr const char* DefaultFontFamily = "Dina";
  static constexpr int DefaultFontPixelSize = 16;

  explicit TMemo(QWidget* parent = nullptr);

  TMemoStrings& Lines() { return FLines; }
  const TMemoStrings& Lines() const { return FLines; }
  // F8 (Shift+F8) and the context menu's last two entries go to the next (previous) mark.
  TConversionMarks& Marks() { return FMarks; }

  // The flag, capacity and text are the line list's.
  bool Modified() const { return FLines.Modified(); }
  void SetModified(bool modified) { FLines.SetModified(modified); }

  std::size_t Capacity() const { return FLines.Capacity(); }
  void SetCapacity(std::size_t capacity) { FLines.SetCapacity(capacity); }

  // Marks the bytes the conversion changed (offsets into the text) on a text just put in; see
  // TConversionMarks.
  void MarkConverted(TChangedBytes changes);

  // The context menu while it is open, else nullptr.
  QMenu* ContextMenu() const { return FContextMenu; }
  // Opens it below the caret, as Shift+F10 does.
  void OpenContextMenuAtCaret();

  QStringList DesignLines() const;
  void SetDesignLines(const QStringList& lines);

  bool WantTabs() const { return FWantTabs; }
  void SetWantTabs(bool wantTabs) { FWantTabs = wantTabs; }

  QFont TextFont() const { return FTextFont; }
  void SetTextFont(const QFont& font);

  // The face shown for a requested family and pixel size: the family when installed, otherwise
  // the system's fixed-pitch font, at that pixel size.
  static QFont ResolveFont(const QString& family, int pixelSize);

 protected:
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void TextAboutToChange(int type, int position, int length);
  // The caret blinks, as set up, except on a very long line, where it stays on.
  void FitCaretBlink();
  // Nothing styles the text, so all of it counts as styled before a paint. An edit leaves the
  // text unstyled from the edit on; the paint would ask for styles, and every ask makes the widget
  // check the edited line's whole layout against the text once more.
  void CountAllAsStyled();
  // Before a paint: where the drawing of each long line on screen starts (see DrawStartLead).
  void PlaceDrawStarts();

  // Declared first: the line list keeps a reference to them.
  TConversionMarks FMarks{*this};
  TMemoStrings FLines{*this, FMarks};
  bool FWantTabs = true;
  QFont FTextFont;
  int FCaretPeriod = 0;
  QPointer<QMenu> FContextMenu;
};
