// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The marks of the bytes the conversion changed, on a text area's text. The marks are not text:
// the bytes, the modified flag and undo stay as they are. They are kept as an indicator of the
// widget's bytes (a run-length record beside the text, which needs no style byte per character),
// applied as their lines come on screen, and read back from there.
#pragma once

#include <Qsci/qsciscintillabase.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "conversion/ConversionPass.h"

class TConversionMarks {
 public:
  // The indicator on the bytes the conversion changed; no other byte has it.
  static constexpr int MarkIndicator = QsciScintillaBase::INDIC_CONTAINER;

  // The run of bytes around a position that are alike in being changed or not, within a stretch
  // of at most MarkRunReach bytes on either side.
  struct TMarkRun {
    std::size_t Start;
    std::size_t End;
    bool Converted;
  };
  static constexpr std::size_t MarkRunReach = std::size_t{64} << 10;

  explicit TConversionMarks(QsciScintillaBase& widget) : FWidget(widget) {}
  TConversionMarks(const TConversionMarks&) = delete;
  TConversionMarks& operator=(const TConversionMarks&) = delete;

  // Marks the changed bytes (offsets into the text) of the text just put in, all of it in the
  // widget. A mark is drawn, and can be read back as the byte's indicator, once its line has been
  // shown.
  void Mark(TChangedBytes changes);
  // The whole text is being replaced: the marks go with it.
  void Forget();
  // Keep the marks not styled yet with their bytes: bytes typed or pasted come unmarked, marked
  // bytes deleted take their marks along. Told before the widget's text changes.
  void TextAboutToBeInserted(int position, int length);
  void TextAboutToBeDeleted(int position, int length);

  // The mark is an underline in the text's own colour.
  void ApplyMarkStyle();
  // Styles the marks of the lines on screen that have not been styled yet.
  void ApplyShownMarks();

  // The widget extends a mark to bytes typed into it or right after it: the bytes inserted last
  // lose it once they are in. Done before the next change, paint or question, and by the text
  // area after each event.
  void SettleInserted();

  TMarkRun MarkRunAt(std::size_t position);
  // The nearest changed byte after position, or before it.
  std::optional<std::size_t> NextChangedByte(std::size_t position);
  std::optional<std::size_t> PreviousChangedByte(std::size_t position);
  // Moves the caret to the next (previous) changed byte; where there is none, the caret stays.
  void GoToNextChangedByte();
  void GoToPreviousChangedByte();

 private:
  std::size_t Length() const;
  void ApplyMarks(std::size_t from, std::size_t to);
  bool MarkedAt(std::size_t position) const;
  // The first (forward) or last byte in [from, to) that carries the mark's indicator.
  std::optional<std::size_t> FindMarkStyle(std::size_t from, std::size_t to, bool forward) const;

  QsciScintillaBase& FWidget;
  // Marks are styled as their lines come on screen: styling a million of them at once would
  // cost Open a third of its time. Until then they wait in FMarks, and FUnstyled holds the parts
  // of the text (where they are now) whose marks have not been styled; each part's bytes have
  // kept their order, Shift from where the pass left them.
  struct TUnstyledPart {
    std::size_t Start;
    std::size_t End;
    std::ptrdiff_t Shift;
  };
  TChangedBytes FMarks;
  std::vector<TUnstyledPart> FUnstyled;
  // Whether any byte has been given the mark since the text was last replaced: a search for one
  // by indicator is then not made for nothing.
  bool FMarksStyled = false;
  struct TInserted {
    std::size_t Position;
    std::size_t Length;
  };
  std::optional<TInserted> FInserted;
};
