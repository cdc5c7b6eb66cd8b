#include "platform/TConversionMarks.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/ScintillaCall.h"

namespace {

using TSci = QsciScintillaBase;

constexpr int TextStyle = 0;
// Styles are read in pieces of this many bytes when looking for a mark.
constexpr std::size_t StyleScanPiece = std::size_t{64} << 10;
constexpr std::size_t FontNameSize = 256;

}  // namespace

std::size_t TConversionMarks::Length() const {
  return static_cast<std::size_t>(SendScintillaWide(FWidget, TSci::SCI_GETLENGTH));
}

void TConversionMarks::Mark(TChangedBytes changes) {
  FUnstyled.clear();
  FMarks = std::move(changes);
  if (FMarks.Empty()) return;
  FUnstyled.push_back({0, Length(), 0});
  ApplyShownMarks();
}

void TConversionMarks::Forget() {
  FUnstyled.clear();
  FMarks.Clear();
  FMarksStyled = false;
}

void TConversionMarks::ApplyMarkStyle() {
  // An underline in the text's own colour reads on light and dark backgrounds alike, and the same
  // face keeps every glyph where it was.
  char font[FontNameSize] = {};
  if (FWidget.SendScintilla(TSci::SCI_STYLEGETFONT, TextStyle, static_cast<long>(0)) <
      static_cast<long>(FontNameSize)) {
    FWidget.SendScintilla(TSci::SCI_STYLEGETFONT, TextStyle, font);
    FWidget.SendScintilla(TSci::SCI_STYLESETFONT, MarkStyle, font);
  }
  // Everything else of the text's look, read from the text's style into the mark's.
  constexpr struct {
    unsigned Get, Set;
  } Copied[] = {
      {TSci::SCI_STYLEGETSIZEFRACTIONAL, TSci::SCI_STYLESETSIZEFRACTIONAL},
      {TSci::SCI_STYLEGETWEIGHT, TSci::SCI_STYLESETWEIGHT},
      {TSci::SCI_STYLEGETITALIC, TSci::SCI_STYLESETITALIC},
      {TSci::SCI_STYLEGETCHARACTERSET, TSci::SCI_STYLESETCHARACTERSET},
      {TSci::SCI_STYLEGETFORE, TSci::SCI_STYLESETFORE},
      {TSci::SCI_STYLEGETBACK, TSci::SCI_STYLESETBACK},
  };
  for (const auto& look : Copied)
    FWidget.SendScintilla(look.Set, MarkStyle, FWidget.SendScintilla(look.Get, TextStyle));
  FWidget.SendScintilla(TSci::SCI_STYLESETUNDERLINE, MarkStyle, 1);
}

void TConversionMarks::ApplyShownMarks() {
  if (FUnstyled.empty()) return;
  const long first = FWidget.SendScintilla(TSci::SCI_GETFIRSTVISIBLELINE);
  // One line more at each end, for a line cut by the window's edge.
  const long after = first + FWidget.SendScintilla(TSci::SCI_LINESONSCREEN) + 2;
  const auto from =
      static_cast<std::size_t>(FWidget.SendScintilla(TSci::SCI_POSITIONFROMLINE, first));
  const long end = after < FWidget.SendScintilla(TSci::SCI_GETLINECOUNT)
                       ? FWidget.SendScintilla(TSci::SCI_POSITIONFROMLINE, after)
                       : FWidget.SendScintilla(TSci::SCI_GETLENGTH);
  ApplyMarks(from, static_cast<std::size_t>(end));
}

void TConversionMarks::ApplyMarks(std::size_t from, std::size_t to) {
  std::vector<TUnstyledPart> left;
  const std::intptr_t endStyled = SendScintillaWide(FWidget, TSci::SCI_GETENDSTYLED);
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
      SendScintillaWide(FWidget, TSci::SCI_STARTSTYLING, static_cast<std::uintptr_t>(at));
      FMarksStyled = true;
      SendScintillaWide(FWidget, TSci::SCI_SETSTYLING, static_cast<std::uintptr_t>(run.Length),
                        MarkStyle);
    });
    if (part.Start < start) left.push_back({part.Start, start, part.Shift});
    if (end < part.End) left.push_back({end, part.End, part.Shift});
  }
  FUnstyled = std::move(left);
  // Scintilla's own record of what has been styled stays as it was.
  SendScintillaWide(FWidget, TSci::SCI_STARTSTYLING, static_cast<std::uintptr_t>(endStyled));
  if (FUnstyled.empty()) FMarks.Clear();
}

std::optional<std::size_t> TConversionMarks::FindMarkStyle(std::size_t from, std::size_t to,
                                                           bool forward) const {
  if (!FMarksStyled) return std::nullopt;
  // Only the parts whose marks have been styled can hold one; the rest is read in FMarks.
  std::vector<std::pair<std::size_t, std::size_t>> unstyled;
  for (const TUnstyledPart& part : FUnstyled) unstyled.emplace_back(part.Start, part.End);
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
  // Each byte comes with its style: TSci::SCI_GETSTYLEDTEXT gives them in pairs.
  std::vector<char> cells;
  for (auto [low, high] : styled) {
    while (low < high) {
      const std::size_t length = std::min(StyleScanPiece, high - low);
      const std::size_t start = forward ? low : high - length;
      cells.assign(2 * length + 2, '\0');
      FWidget.SendScintilla(TSci::SCI_GETSTYLEDTEXT, static_cast<long>(start),
                            static_cast<long>(start + length), cells.data());
      for (std::size_t i = 0; i < length; ++i) {
        const std::size_t cell = forward ? i : length - 1 - i;
        if (cells[2 * cell + 1] == MarkStyle) return start + cell;
      }
      if (forward)
        low += length;
      else
        high -= length;
    }
  }
  return std::nullopt;
}

TConversionMarks::TMarkRun TConversionMarks::MarkRunAt(std::size_t position) {
  const auto length = Length();
  if (position >= length) return {length, length, false};
  const std::size_t from = position > MarkRunReach ? position - MarkRunReach : 0;
  const std::size_t to = std::min(length, position + 1 + MarkRunReach);
  ApplyMarks(from, to);
  const bool converted = FWidget.SendScintilla(TSci::SCI_GETSTYLEAT,
                                               static_cast<unsigned long>(position)) == MarkStyle;
  const auto alike = [&](std::size_t at) {
    return (FWidget.SendScintilla(TSci::SCI_GETSTYLEAT, static_cast<unsigned long>(at)) ==
            MarkStyle) == converted;
  };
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

std::optional<std::size_t> TConversionMarks::NextChangedByte(std::size_t position) {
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
          if (!first)
            first = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(run.Offset) + part.Shift);
        });
    if (first && (!found || *first < *found)) found = first;
  }
  if (const auto styled = FindMarkStyle(from, found ? *found : length, true)) return styled;
  return found;
}

std::optional<std::size_t> TConversionMarks::PreviousChangedByte(std::size_t position) {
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
      parts.push_back({part.Start, position, part.Shift});
      parts.push_back({position + length, part.End + length, part.Shift + shift});
    }
  }
  FUnstyled = std::move(parts);
}

void TConversionMarks::TextAboutToBeDeleted(int at, int size) {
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
      if (part.Start < position) parts.push_back({part.Start, position, part.Shift});
      if (part.End > end) parts.push_back({position, part.End - length, part.Shift - shift});
    }
  }
  FUnstyled = std::move(parts);
  if (FUnstyled.empty()) FMarks.Clear();
}
