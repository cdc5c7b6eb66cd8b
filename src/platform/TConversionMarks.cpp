// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/TConversionMarks.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/ScintillaCall.h"

namespace {

using TSci = QsciScintillaBase;

// Underlines changed bytes in a Scintilla widget, styling them only when they are near the visible
// text or asked about. Mark stores the changes as offsets into the text as it then stands;
// FUnstyled lists the parts not yet styled, in current positions, each with its shift from those
// offsets. ApplyMarks carries marks from FMarks into the widget's indicator and shrinks that list,
// so the searches consult both places. The TextAboutTo methods must hear of an edit before it
// happens, or positions and offsets drift apart.
constexpr int TextStyle = 0;
// Lines longer than this have their marks drawn only around the part on screen, this many bytes
// on either side of it.
constexpr std::size_t LongLineBytes = std::size_t{64} << 10;
constexpr std::size_t ShownReach = std::size_t{16} << 10;

}  // namespace

std::size_t TConversionMarks::Length() const {
  return static_cast<std::size_t>(SendScintillaWide(FWidget, TSci::SCI_GETLENGTH));
}

// The offsets in changes must match the widget's present text, because the single part covering
// all of it starts with a shift of 0.
void TConversionMarks::Mark(TChangedBytes changes) {
  FUnstyled.clear();
  FMarks = std::move(changes);
  if (FMarks.Empty()) return;
  FUnstyled.push_back({0, Length(), 0});
  ApplyShownMarks();
}

// Drops the bookkeeping only; the widget is sent nothing. With FMarksStyled false, FindMarkStyle
// no longer looks at the indicator.
void TConversionMarks::Forget() {
  FInserted.reset();
  FUnstyled.clear();
  FMarks.Clear();
  FMarksStyled = false;
}

void TConversionMarks::ApplyMarkStyle() {
  // An underline in the text's own colour reads on light and dark backgrounds alike, and leaves
  // every glyph as and where it was.
  FWidget.SendScintilla(TSci::SCI_INDICSETSTYLE, MarkIndicator, TSci::INDIC_PLAIN);
  // The colour is copied at this moment, so a later change of the text style's colour shows in the
  // marks only after another call.
  FWidget.SendScintilla(TSci::SCI_INDICSETFORE, MarkIndicator,
                        FWidget.SendScintilla(TSci::SCI_STYLEGETFORE, TextStyle));
}

void TConversionMarks::ApplyShownMarks() {
  SettleInserted();
  if (FUnstyled.empty()) return;
  const auto ask = [this](unsigned int message, std::uintptr_t value = 0, std::intptr_t more = 0) {
    return static_cast<std::size_t>(SendScintillaWide(FWidget, message, value, more));
  };
  const std::size_t lines = ask(TSci::SCI_GETLINECOUNT);
  const std::size_t length = Length();
  // The line after the last one starts at the text's length, so a line's end can be asked for as
  // the start of the next.
  const auto lineStart = [&](std::size_t line) {
    return line < lines ? ask(TSci::SCI_POSITIONFROMLINE, line) : length;
  };
  const std::size_t first = ask(TSci::SCI_GETFIRSTVISIBLELINE);
  // One line more at each end, for a line cut by the window's edge.
  const std::size_t after = std::min(lines, first + ask(TSci::SCI_LINESONSCREEN) + 2);
  // Whole lines, except for the part of a long line that is on screen: the widget draws every
  // mark of a line whenever it draws the line.
  const auto width = static_cast<long>(FWidget.viewport()->width());
  // Ordinary lines gather in one range beginning at from; a long line closes that range, is
  // handled by itself, and the next range begins at its end.
  std::size_t from = lineStart(first);
  for (std::size_t line = first; line < after; ++line) {
    const std::size_t start = lineStart(line);
    const std::size_t end = lineStart(line + 1);
    if (end - start <= LongLineBytes) continue;
    ApplyMarks(from, start);
    const auto y =
        static_cast<long>(ask(TSci::SCI_POINTYFROMPOSITION, 0, static_cast<long>(start)));
    const std::size_t left = ask(TSci::SCI_POSITIONFROMPOINT, 0, y);
    const std::size_t right =
        ask(TSci::SCI_POSITIONFROMPOINT, static_cast<std::uintptr_t>(width), y);
    // With 500000 at the left edge and 500200 at the right, bytes 483616 to 516584 are styled, cut
    // to the line. The comparison keeps the unsigned subtraction from wrapping near the start of
    // the text.
    ApplyMarks(std::max(start, left > ShownReach ? left - ShownReach : 0),
               std::min(end, right + ShownReach));
    from = end;
  }
  ApplyMarks(from, lineStart(after));
}

// Styles the waiting marks in [from, to) and keeps what lies outside it waiting. For the part
// {110, 210, shift 10} and the range 150 to 180, FMarks is asked for 140 to 170, a run at 145 is
// filled at 155, and {110, 150} and {180, 210} remain with the same shift.
void TConversionMarks::ApplyMarks(std::size_t from, std::size_t to) {
  std::vector<TUnstyledPart> left;
  FWidget.SendScintilla(TSci::SCI_SETINDICATORCURRENT, MarkIndicator);
  FWidget.SendScintilla(TSci::SCI_SETINDICATORVALUE, 1);
  for (const TUnstyledPart& part : FUnstyled) {
    const std::size_t start = std::max(part.Start, from);
    const std::size_t end = std::min(part.End, to);
    if (start >= end) {
      left.push_back(part);
      continue;
    }
    const auto original = [&part](std::size_t at) {
      return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) - part.Shift);
    };
    FMarks.ForEachRunIn(original(start), original(end), [&](TChangedBytes::TRun run) {
      const auto at = static_cast<std::ptrdiff_t>(run.Offset) + part.Shift;
      FMarksStyled = true;
      SendScintillaWide(FWidget, TSci::SCI_INDICATORFILLRANGE, static_cast<std::uintptr_t>(at),
                        static_cast<std::intptr_t>(run.Length));
    });
    if (part.Start < start) left.push_back({part.Start, start, part.Shift});
    if (end < part.End) left.push_back({end, part.End, part.Shift});
  }
  FUnstyled = std::move(left);
  // FMarks is read only through unstyled parts, so once none is left its contents are no longer
  // needed.
  if (FUnstyled.empty()) FMarks.Clear();
}

// Finds the marked byte in [from, to) nearest to from, or nearest to its end when searching
// backward, among styled bytes only.
std::optional<std::size_t> TConversionMarks::FindMarkStyle(std::size_t from, std::size_t to,
                                                           bool forward) const {
  if (!FMarksStyled) return std::nullopt;
  // Only the parts whose marks have been styled can hold one; the rest is read in FMarks.
  std::vector<std::pair<std::size_t, std::size_t>> unstyled;
  for (const TUnstyledPart& part : FUnstyled) unstyled.emplace_back(part.Start, part.End);
  // The walk below collects the gaps between unstyled parts and needs them ascending. In 0 to 100
  // with 20 to 40 and 60 to 70 unstyled, the gaps are 0 to 20, 40 to 60 and 70 to 100.
  std::sort(unstyled.begin(), unstyled.end());
  std::vector<std::pair<std::size_t, std::size_t>> styled;
  std::size_t at = from;
  for (const auto& [start, end] : unstyled) {
    if (start > at) styled.emplace_back(at, std::min(start, to));
    at = std::max(at, end);
    if (at >= to) break;
  }
  if (at < to) styled.emplace_back(at, to);
  if (!forward) std::reverse(styled.begin(), styled.end());
  // The indicator is kept as runs: from a byte without it, the run's end (start) is the next
  // (previous) byte with it.
  for (auto [low, high] : styled) {
    if (low >= high) continue;
    if (forward) {
      if (MarkedAt(low)) return low;
      const auto end = static_cast<std::size_t>(
          FWidget.SendScintilla(TSci::SCI_INDICATOREND, MarkIndicator, static_cast<long>(low)));
      // An end at or past high means that this gap holds no mark, and the next gap is tried.
      if (end > low && end < high) return end;
    } else {
      if (MarkedAt(high - 1)) return high - 1;
      const auto start = static_cast<std::size_t>(FWidget.SendScintilla(
          TSci::SCI_INDICATORSTART, MarkIndicator, static_cast<long>(high - 1)));
      // The run without the indicator begins at start, so the marked byte is the one before it;
      // start > low keeps that byte inside the gap.
      if (start > low && start < high) return start - 1;
    }
  }
  return std::nullopt;
}

// An unstyled byte reads as unmarked even if it was changed, so callers style the range first or
// leave unstyled parts out.
bool TConversionMarks::MarkedAt(std::size_t position) const {
  return FWidget.SendScintilla(TSci::SCI_INDICATORVALUEAT, MarkIndicator,
                               static_cast<long>(position)) != 0;
}

// Gives the half-open run of bytes marked like the one at position, looking at most MarkRunReach
// bytes to each side, so a longer run comes back cut. Past the end the run is empty. For an
// unmarked byte 50 with marks at 45 and 53, the result is 46 to 53.
TConversionMarks::TMarkRun TConversionMarks::MarkRunAt(std::size_t position) {
  SettleInserted();
  const auto length = Length();
  if (position >= length) return {length, length, false};
  const std::size_t from = position > MarkRunReach ? position - MarkRunReach : 0;
  const std::size_t to = std::min(length, position + 1 + MarkRunReach);
  ApplyMarks(from, to);
  const bool converted = MarkedAt(position);
  const auto alike = [&](std::size_t at) { return MarkedAt(at) == converted; };
  if (!converted) {
    // Unchanged bytes are most: find the marks around instead of stepping over every byte.
    const std::optional<std::size_t> before = FindMarkStyle(from, position, false);
    const std::optional<std::size_t> after = FindMarkStyle(position + 1, to, true);
    return {before ? *before + 1 : from, after ? *after : to, false};
  }
  std::size_t start = position;
  while (start > from && alike(start - 1)) --start;
  std::size_t end = position + 1;
  while (end < to && alike(end)) ++end;
  return {start, end, true};
}

// Looks strictly after position and styles nothing. The nearest waiting mark limits the search of
// the styled ones, so a styled hit is nearer: with a waiting mark at 500 and a styled one at 200,
// a search from 10 returns 200.
std::optional<std::size_t> TConversionMarks::NextChangedByte(std::size_t position) {
  SettleInserted();
  const auto length = Length();
  const std::size_t from = position + 1;
  if (from >= length) return std::nullopt;
  // Marks not styled yet wait in FMarks; the styled ones are found by their style.
  std::optional<std::size_t> found;
  for (const TUnstyledPart& part : FUnstyled) {
    const std::size_t start = std::max(part.Start, from);
    if (start >= part.End || (found && start >= *found)) continue;
    std::optional<std::size_t> first;
    FMarks.ForEachRunIn(
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start) - part.Shift),
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(part.End) - part.Shift),
        [&](TChangedBytes::TRun run) {
          // Keeping the first run relies on runs arriving in ascending order.
          if (!first)
            first = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(run.Offset) + part.Shift);
        });
    if (first && (!found || *first < *found)) found = first;
  }
  if (const auto styled = FindMarkStyle(from, found ? *found : length, true)) return styled;
  return found;
}

// Mirrors NextChangedByte, strictly before position: the highest waiting mark becomes the lower
// limit of the styled search.
std::optional<std::size_t> TConversionMarks::PreviousChangedByte(std::size_t position) {
  SettleInserted();
  const auto length = Length();
  const std::size_t to = std::min(position, length);
  std::optional<std::size_t> found;
  for (const TUnstyledPart& part : FUnstyled) {
    const std::size_t end = std::min(part.End, to);
    if (part.Start >= end) continue;
    std::optional<std::size_t> last;
    FMarks.ForEachRunIn(
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(part.Start) - part.Shift),
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(end) - part.Shift),
        [&](TChangedBytes::TRun run) {
          // Each later run overwrites the earlier one, leaving the highest. A run at 40 of length
          // 3 with shift 5 ends at byte 47.
          last = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(run.Offset + run.Length - 1) +
                                          part.Shift);
        });
    if (last && (!found || *last > *found)) found = last;
  }
  if (const auto styled = FindMarkStyle(found ? *found + 1 : 0, to, false)) return styled;
  return found;
}

void TConversionMarks::GoToNextChangedByte() {
  const auto caret = static_cast<std::size_t>(FWidget.SendScintilla(TSci::SCI_GETCURRENTPOS));
  if (const auto next = NextChangedByte(caret))
    FWidget.SendScintilla(TSci::SCI_GOTOPOS, static_cast<unsigned long>(*next));
}

void TConversionMarks::GoToPreviousChangedByte() {
  const auto caret = static_cast<std::size_t>(FWidget.SendScintilla(TSci::SCI_GETCURRENTPOS));
  if (const auto previous = PreviousChangedByte(caret))
    FWidget.SendScintilla(TSci::SCI_GOTOPOS, static_cast<unsigned long>(*previous));
}

void TConversionMarks::TextAboutToBeInserted(int at, int size) {
  SettleInserted();
  // Text inserted inside a marked run can take on its indicator. The range is only noted here,
  // since the new text is not in the widget yet; SettleInserted clears it later.
  if (FMarksStyled && at >= 0 && size > 0)
    FInserted = TInserted{static_cast<std::size_t>(at), static_cast<std::size_t>(size)};
  if (FUnstyled.empty() || at < 0 || size <= 0) return;
  const auto position = static_cast<std::size_t>(at);
  const auto length = static_cast<std::size_t>(size);
  std::vector<TUnstyledPart> parts;
  const auto shift = static_cast<std::ptrdiff_t>(length);
  for (const TUnstyledPart& part : FUnstyled) {
    if (part.End <= position) {
      parts.push_back(part);
    } else if (part.Start >= position) {
      parts.push_back({part.Start + length, part.End + length, part.Shift + shift});
    } else {  // the new text splits the part, and has no marks of its own
      // Inserting 10 bytes at 40 into {0, 100, shift 0} gives {0, 40, 0} and {50, 110, 10}, so the
      // byte now at 60 still maps to offset 50. The gap belongs to no part and counts as styled.
      parts.push_back({part.Start, position, part.Shift});
      parts.push_back({position + length, part.End + length, part.Shift + shift});
    }
  }
  FUnstyled = std::move(parts);
}

// Must run after the insertion has happened and before positions move again, which is why the
// methods that search marks or receive edits call it first.
void TConversionMarks::SettleInserted() {
  if (!FInserted) return;
  const TInserted inserted = *FInserted;
  FInserted.reset();
  FWidget.SendScintilla(TSci::SCI_SETINDICATORCURRENT, MarkIndicator);
  SendScintillaWide(FWidget, TSci::SCI_INDICATORCLEARRANGE,
                    static_cast<std::uintptr_t>(inserted.Position),
                    static_cast<std::intptr_t>(inserted.Length));
}

void TConversionMarks::TextAboutToBeDeleted(int at, int size) {
  SettleInserted();
  if (FUnstyled.empty() || at < 0 || size <= 0) return;
  const auto position = static_cast<std::size_t>(at);
  const auto length = static_cast<std::size_t>(size);
  std::vector<TUnstyledPart> parts;
  const std::size_t end = position + length;
  const auto shift = static_cast<std::ptrdiff_t>(length);
  for (const TUnstyledPart& part : FUnstyled) {
    if (part.End <= position) {
      parts.push_back(part);
    } else if (part.Start >= end) {
      parts.push_back({part.Start - length, part.End - length, part.Shift - shift});
    } else {  // the marks of the deleted bytes go with them
      // Deleting 10 bytes at 40 from {0, 100, shift 0} leaves {0, 40, 0} and {40, 90, -10}, so the
      // byte now at 45 maps to offset 55. A part wholly inside the deletion adds nothing and
      // disappears.
      if (part.Start < position) parts.push_back({part.Start, position, part.Shift});
      if (part.End > end) parts.push_back({position, part.End - length, part.Shift - shift});
    }
  }
  FUnstyled = std::move(parts);
  if (FUnstyled.empty()) FMarks.Clear();
}
