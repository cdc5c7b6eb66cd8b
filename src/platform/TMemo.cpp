#include "platform/TMemo.h"

#include <Qsci/qsciscintillabase.h>

#include <QAccessible>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/TMemoAccessible.h"

namespace {

// The bytes without a glyph of their own in the widget's 8-bit text, shown as "x80" to "x9F".
constexpr int FirstUnnamedByte = 0x80;
constexpr int LastUnnamedByte = 0x9F;
constexpr const char* DeleteByte = "\x7f";
constexpr const char* DeleteMnemonic = "DEL";

// Room left in the text buffer after a whole text is put in. Scintilla grows a full buffer by
// copying all of it: with no room, the 8th key typed after loading 300 MB stalled for half a
// second. A 32nd of the text (at least 64 KiB, at most 16 MiB, both for the text and for its
// styles) is paid once inside the command that loads, and holds more than a day of typing or a
// large paste, for at most 3% more memory.
constexpr std::size_t GrowthRoomDivisor = 32;
constexpr std::size_t MinGrowthRoom = std::size_t{64} << 10;
constexpr std::size_t MaxGrowthRoom = std::size_t{16} << 20;

std::size_t GrowthRoom(std::size_t size) {
  return std::clamp(size / GrowthRoomDivisor, MinGrowthRoom, MaxGrowthRoom);
}

// Keys held with these make a command, never text (AltGr, a character key of its own, is not
// among them).
constexpr Qt::KeyboardModifiers CommandModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

constexpr int TextStyle = 0;
// Styles are read in pieces of this many bytes when looking for a mark.
constexpr std::size_t StyleScanPiece = std::size_t{64} << 10;
constexpr Qt::Key ChangedByteKey = Qt::Key_F8;
constexpr std::size_t FontNameSize = 256;

// QScintilla's own accessible counts characters from the start of the text on every edit and
// caret move, which makes typing at the end of a large file take a second.
void InstallPlainAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(TMemoAccessible::Factory);
    return true;
  }();
  (void)installed;
}

// Redrawing stays off until the whole text has been handed over, also when that fails.
class TUpdatesSuspended {
 public:
  explicit TUpdatesSuspended(QWidget& widget)
      : FWidget(widget), FWereEnabled(widget.updatesEnabled()) {
    FWidget.setUpdatesEnabled(false);
  }
  ~TUpdatesSuspended() { FWidget.setUpdatesEnabled(FWereEnabled); }
  TUpdatesSuspended(const TUpdatesSuspended&) = delete;
  TUpdatesSuspended& operator=(const TUpdatesSuspended&) = delete;

 private:
  QWidget& FWidget;
  bool FWereEnabled;
};

// Bytes for the widget's 8-bit text: a character without a byte becomes '?', as typing it would.
std::string DesignBytes(const QString& line) {
  return line.toLatin1().toStdString();
}

}  // namespace

class TMemo::TProgramChange {
 public:
  explicit TProgramChange(TMemo& memo)
      : FMemo(memo),
        FVertical(*memo.verticalScrollBar()),
        FHorizontal(*memo.horizontalScrollBar()),
        FVerticalBlocked(FVertical.blockSignals(true)),
        FHorizontalBlocked(FHorizontal.blockSignals(true)) {
    FMemo.FProgramChanging = true;
    FMemo.SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 0);
  }
  ~TProgramChange() {
    FMemo.SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 1);
    // The user's earlier edits can't be undone across a change they did not make.
    FMemo.SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    FMemo.FProgramChanging = false;
    FHorizontal.blockSignals(FHorizontalBlocked);
    FVertical.blockSignals(FVerticalBlocked);
  }
  TProgramChange(const TProgramChange&) = delete;
  TProgramChange& operator=(const TProgramChange&) = delete;

 private:
  TMemo& FMemo;
  // Every appended line changes the vertical range, and the scroll area answers each change with
  // a queued call of its own: a million appends left a million events waiting. The bars are
  // always shown, so those calls have nothing to do.
  QScrollBar& FVertical;
  QScrollBar& FHorizontal;
  bool FVerticalBlocked;
  bool FHorizontalBlocked;
};

// ---- TMemoStrings

std::string_view TMemoStrings::Text() const {
  if (!FPending.empty()) return FPending;
  return WidgetText();
}

std::string_view TMemoStrings::WidgetText() const {
  const auto length =
      static_cast<std::size_t>(FMemo.SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  if (length == 0) return {};
  // The pointer closes the gap of the widget's buffer; appends at the end keep it closed.
  const auto* bytes = static_cast<const char*>(
      FMemo.SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
  return {bytes, length};
}

const TLineIndex& TMemoStrings::Index() const {
  if (!FIndex.Valid()) FIndex.Build(Text());
  return FIndex;
}

int TMemoStrings::Count() const {
  return Index().Count();
}

std::string TMemoStrings::Get(int index) const {
  return std::string(LineView(index));
}

std::string_view TMemoStrings::LineView(int index) const {
  return Index().Line(Text(), index);
}

bool TMemoStrings::Gathering() const {
  return !FPending.empty() || (!FMemo.isVisible() && WidgetText().empty());
}

int TMemoStrings::Add(std::string_view line) {
  if (!Gathering()) {
    const std::string bytes = FIndex.AppendBytes(WidgetText(), line);
    TMemo::TProgramChange change(FMemo);
    FMemo.SendScintilla(QsciScintillaBase::SCI_APPENDTEXT,
                        static_cast<std::uintptr_t>(bytes.size()), bytes.data());
  } else {
    // Into an empty hidden widget (the scratch area of the conversion pass) the lines gather
    // here and go in as one insert: one at a time, a million lines cost the widget a second.
    FPending += FIndex.AppendBytes(FPending, line);
  }
  FMemo.FModified = true;
  return FIndex.LastAppendedIndex();
}

std::string_view TMemoStrings::AddRewritten(std::string_view line, TLineRewrite rewrite) {
  // After a break the line simply goes at the end, rewritten where it lands: no string of its own.
  const bool ownBytes = !FPending.empty() && line.data() >= FPending.data() &&
                        line.data() <= FPending.data() + FPending.size();
  if (!Gathering() || ownBytes || !(FPending.empty() || FPending.ends_with(LineBreak)) ||
      line.find(LineBreak) != std::string_view::npos)
    return TStrings::AddRewritten(line, rewrite);
  const std::size_t start = FPending.size();
  FPending.append(line).append(LineBreak);
  rewrite(FPending.data() + start, line.size());
  // Indexed afresh when a line is next asked for; a pass asks none of its scratch list.
  FIndex.Invalidate();
  FMemo.FModified = true;
  return std::string_view(FPending).substr(start, line.size());
}

void TMemoStrings::Reserve(std::size_t bytes) {
  if (Gathering()) FPending.reserve(bytes);
}

void TMemoStrings::InsertIntoEmptyWidget(std::string_view text) {
  if (text.empty()) return;
  FMemo.SendScintilla(QsciScintillaBase::SCI_ALLOCATE,
                      static_cast<std::uintptr_t>(text.size() + GrowthRoom(text.size())));
  FMemo.SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<std::uintptr_t>(text.size()),
                      text.data());
}

void TMemoStrings::Flush() {
  if (FPending.empty()) return;
  {
    TMemo::TProgramChange change(FMemo);
    InsertIntoEmptyWidget(FPending);
  }
  std::string().swap(FPending);  // the index still fits: the text is the same
}

void TMemoStrings::Clear() {
  if (Text().empty()) return;
  ReplaceAll({});
  FMemo.FModified = true;
}

std::size_t TMemoStrings::Capacity() const {
  return FMemo.Capacity();
}

void TMemoStrings::SetText(std::string text) {
  SetTextFrom(text);
}

void TMemoStrings::SetTextFrom(std::string_view text) {
  const bool changes = text != Text();
  ReplaceAll(text);
  if (changes) FMemo.FModified = true;
}

void TMemoStrings::SetLoadedText(std::string text) {
  ReplaceAll(text);
  FMemo.FModified = false;
}

void TMemoStrings::ReplaceAll(std::string_view text) {
  TUpdatesSuspended suspended(FMemo);
  TMemo::TProgramChange change(FMemo);
  FIndex = TLineIndex();  // its memory too: a large text's index is large
  std::string().swap(FPending);
  FMemo.SendScintilla(QsciScintillaBase::SCI_CLEARALL);
  FMemo.FUnstyled.clear();  // the marks went with the text
  FMemo.FMarks.Clear();
  FMemo.FMarksStyled = false;
  // The width grows back as the new text's lines are drawn.
  FMemo.SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTH, 1);
  InsertIntoEmptyWidget(text);
}

// ---- TMemo

TMemo::TMemo(QWidget* parent) : QsciScintilla(parent) {
  InstallPlainAccessible();

  setUtf8(false);
  setEolMode(EolWindows);
  setEolVisibility(false);
  SendScintilla(SCI_SETPASTECONVERTENDINGS, 1);
  setWrapMode(WrapNone);
  setAutoIndent(false);
  setBraceMatching(NoBraceMatch);
  setAutoCompletionSource(AcsNone);
  setFolding(NoFoldStyle);
  setIndentationGuides(false);
  setCaretLineVisible(false);
  const int margins = static_cast<int>(SendScintilla(SCI_GETMARGINS));
  for (int margin = 0; margin < margins; ++margin) {
    setMarginLineNumbers(margin, false);
    setMarginWidth(margin, 0);
  }
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setScrollWidth(1);
  setScrollWidthTracking(true);
  // Scintilla draws these bytes as empty boxes, all alike; as a token naming the value, as it
  // draws the control bytes below 0x20, each can be told apart. The bytes stay as they are.
  for (int byte = FirstUnnamedByte; byte <= LastUnnamedByte; ++byte) {
    const char bytes[] = {static_cast<char>(byte), '\0'};
    SendScintilla(SCI_SETREPRESENTATION, bytes,
                  QByteArray::number(byte, 16).toUpper().prepend('x').constData());
  }
  // DEL too, in the same words as the control bytes' mnemonics.
  SendScintilla(SCI_SETREPRESENTATION, DeleteByte, DeleteMnemonic);

  // Only "about to change" is needed: it tells the user's edits apart and drops the line index.
  // Wider masks make every edit pay for notifications nobody reads.
  SendScintilla(SCI_SETMODEVENTMASK, SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE);
  connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
          [this](int position, int type, const char*, int length, int, int, int, int, int, int) {
            if (type & (SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE))
              TextAboutToChange(type, position, length);
          });

  SetTextFont(QFont(QString::fromLatin1(DefaultFontFamily)));
  SendScintilla(SCI_EMPTYUNDOBUFFER);
}

void TMemo::TextAboutToChange(int type, int position, int length) {
  if (!FUnstyled.empty() && position >= 0 && length > 0) {
    if (type & SC_MOD_BEFOREINSERT)
      MarksTextInserted(static_cast<std::size_t>(position), static_cast<std::size_t>(length));
    else
      MarksTextDeleted(static_cast<std::size_t>(position), static_cast<std::size_t>(length));
  }
  if (FProgramChanging) return;
  FLines.FIndex.Invalidate();
  FModified = true;
}

void TMemo::ApplyMarkStyle() {
  // An underline in the text's own colour reads on light and dark backgrounds alike, and the same
  // face keeps every glyph where it was.
  char font[FontNameSize] = {};
  if (SendScintilla(SCI_STYLEGETFONT, TextStyle, static_cast<long>(0)) <
      static_cast<long>(FontNameSize)) {
    SendScintilla(SCI_STYLEGETFONT, TextStyle, font);
    SendScintilla(SCI_STYLESETFONT, ConversionMarkStyle, font);
  }
  SendScintilla(SCI_STYLESETSIZEFRACTIONAL, ConversionMarkStyle,
                SendScintilla(SCI_STYLEGETSIZEFRACTIONAL, TextStyle));
  SendScintilla(SCI_STYLESETWEIGHT, ConversionMarkStyle,
                SendScintilla(SCI_STYLEGETWEIGHT, TextStyle));
  SendScintilla(SCI_STYLESETITALIC, ConversionMarkStyle,
                SendScintilla(SCI_STYLEGETITALIC, TextStyle));
  SendScintilla(SCI_STYLESETCHARACTERSET, ConversionMarkStyle,
                SendScintilla(SCI_STYLEGETCHARACTERSET, TextStyle));
  SendScintilla(SCI_STYLESETFORE, ConversionMarkStyle, SendScintilla(SCI_STYLEGETFORE, TextStyle));
  SendScintilla(SCI_STYLESETBACK, ConversionMarkStyle, SendScintilla(SCI_STYLEGETBACK, TextStyle));
  SendScintilla(SCI_STYLESETUNDERLINE, ConversionMarkStyle, 1);
}

void TMemo::MarkConverted(TChangedBytes changes) {
  FLines.Flush();
  FUnstyled.clear();
  FMarks = std::move(changes);
  if (FMarks.Empty()) return;
  FUnstyled.push_back({0, static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH)), 0});
  ApplyShownMarks();
}

void TMemo::ApplyShownMarks() {
  if (FUnstyled.empty()) return;
  const long first = SendScintilla(SCI_GETFIRSTVISIBLELINE);
  // One line more at each end, for a line cut by the window's edge.
  const long after = first + SendScintilla(SCI_LINESONSCREEN) + 2;
  const auto from = static_cast<std::size_t>(SendScintilla(SCI_POSITIONFROMLINE, first));
  const long end = after < SendScintilla(SCI_GETLINECOUNT)
                       ? SendScintilla(SCI_POSITIONFROMLINE, after)
                       : SendScintilla(SCI_GETLENGTH);
  ApplyMarks(from, static_cast<std::size_t>(end));
}

void TMemo::ApplyMarks(std::size_t from, std::size_t to) {
  std::vector<TUnstyledPart> left;
  const long endStyled = SendScintilla(SCI_GETENDSTYLED);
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
      SendScintilla(SCI_STARTSTYLING, static_cast<std::uintptr_t>(at), static_cast<long>(0));
      FMarksStyled = true;
      SendScintilla(SCI_SETSTYLING, static_cast<std::uintptr_t>(run.Length),
                    static_cast<long>(ConversionMarkStyle));
    });
    if (part.Start < start) left.push_back({part.Start, start, part.Shift});
    if (end < part.End) left.push_back({end, part.End, part.Shift});
  }
  FUnstyled = std::move(left);
  // Scintilla's own record of what has been styled stays as it was.
  SendScintilla(SCI_STARTSTYLING, static_cast<std::uintptr_t>(endStyled), static_cast<long>(0));
  if (FUnstyled.empty()) FMarks.Clear();
}

std::optional<std::size_t> TMemo::FindMarkStyle(std::size_t from, std::size_t to,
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
  // Each byte comes with its style: SCI_GETSTYLEDTEXT gives them in pairs.
  std::vector<char> cells;
  for (auto [low, high] : styled) {
    while (low < high) {
      const std::size_t length = std::min(StyleScanPiece, high - low);
      const std::size_t start = forward ? low : high - length;
      cells.assign(2 * length + 2, '\0');
      SendScintilla(SCI_GETSTYLEDTEXT, static_cast<long>(start), static_cast<long>(start + length),
                    cells.data());
      for (std::size_t i = 0; i < length; ++i) {
        const std::size_t cell = forward ? i : length - 1 - i;
        if (cells[2 * cell + 1] == ConversionMarkStyle) return start + cell;
      }
      if (forward)
        low += length;
      else
        high -= length;
    }
  }
  return std::nullopt;
}

TMemo::TMarkRun TMemo::MarkRunAt(std::size_t position) {
  const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
  if (position >= length) return {length, length, false};
  const std::size_t from = position > MarkRunReach ? position - MarkRunReach : 0;
  const std::size_t to = std::min(length, position + 1 + MarkRunReach);
  ApplyMarks(from, to);
  const bool converted =
      SendScintilla(SCI_GETSTYLEAT, static_cast<unsigned long>(position)) == ConversionMarkStyle;
  const auto alike = [&](std::size_t at) {
    return (SendScintilla(SCI_GETSTYLEAT, static_cast<unsigned long>(at)) == ConversionMarkStyle) ==
           converted;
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

std::optional<std::size_t> TMemo::NextChangedByte(std::size_t position) {
  const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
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

std::optional<std::size_t> TMemo::PreviousChangedByte(std::size_t position) {
  const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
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

void TMemo::GoToNextChangedByte() {
  const auto caret = static_cast<std::size_t>(SendScintilla(SCI_GETCURRENTPOS));
  if (const auto next = NextChangedByte(caret))
    SendScintilla(SCI_GOTOPOS, static_cast<unsigned long>(*next));
}

void TMemo::GoToPreviousChangedByte() {
  const auto caret = static_cast<std::size_t>(SendScintilla(SCI_GETCURRENTPOS));
  if (const auto previous = PreviousChangedByte(caret))
    SendScintilla(SCI_GOTOPOS, static_cast<unsigned long>(*previous));
}

void TMemo::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  if (menu == nullptr) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("Next changed byte\tF8")), &QAction::triggered, this,
          &TMemo::GoToNextChangedByte);
  connect(menu->addAction(QStringLiteral("Previous changed byte\tShift+F8")), &QAction::triggered,
          this, &TMemo::GoToPreviousChangedByte);
  menu->popup(event->globalPos());
}

void TMemo::MarksTextInserted(std::size_t position, std::size_t length) {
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

void TMemo::MarksTextDeleted(std::size_t position, std::size_t length) {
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

QStringList TMemo::DesignLines() const {
  QStringList lines;
  const int count = FLines.Count();
  for (int i = 0; i < count; ++i) {
    const std::string line = FLines.Get(i);
    lines.append(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
  }
  return lines;
}

void TMemo::SetDesignLines(const QStringList& lines) {
  std::string text;
  for (const QString& line : lines) text.append(DesignBytes(line)).append(LineBreak);
  FLines.ReplaceAll(text);
  FModified = false;
}

QFont TMemo::ResolveFont(const QString& family, int pixelSize) {
  // fontconfig answers any name with some face, so a family is installed when the face it gives
  // carries that name. The fixed system font is itself an alias ("monospace"): QScintilla needs
  // the real face's name.
  QFont font(family);
  if (QFontInfo(font).family().compare(family, Qt::CaseInsensitive) != 0) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font = QFont(QFontInfo(fixed).family());
  }
  font.setPixelSize(pixelSize);
  return font;
}

void TMemo::SetTextFont(const QFont& font) {
  // A stored design can carry only a point size: it was made at 96 pixels per inch.
  constexpr double DesignPixelsPerPoint = 96.0 / 72.0;
  int pixelSize = DefaultFontPixelSize;
  if (font.pixelSize() > 0) {
    pixelSize = font.pixelSize();
  } else if (font.pointSizeF() > 0) {
    pixelSize = static_cast<int>(font.pointSizeF() * DesignPixelsPerPoint + 0.5);
  }
  FTextFont = ResolveFont(font.family(), pixelSize);
  // QScintilla hands Scintilla a point size only.
  constexpr double PointsPerInch = 72.0;
  QFont shown = FTextFont;
  shown.setPointSizeF(pixelSize * PointsPerInch / logicalDpiY());
  setFont(shown);
  ApplyMarkStyle();
}

void TMemo::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == ChangedByteKey &&
      (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
    if (modifiers == Qt::ShiftModifier)
      GoToPreviousChangedByte();
    else
      GoToNextChangedByte();
    event->accept();
    return;
  }
  const bool plainTab =
      event->key() == Qt::Key_Tab && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plainTab && FWantTabs) {
    // Replaces any selection, a multi-line one too, where QScintilla would indent the lines.
    SendScintilla(SCI_REPLACESEL, std::uintptr_t{0}, "\t");
    event->accept();
    return;
  }
  if (event->modifiers() & CommandModifiers) {
    // Scintilla types the text of any combination it has no command for: Alt+S, aimed at a menu,
    // put an "s" into the file. Without its text, the combination runs a command or nothing.
    QKeyEvent command(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                      event->nativeVirtualKey(), event->nativeModifiers(), QString(),
                      event->isAutoRepeat(), static_cast<quint16>(event->count()), event->device());
    QsciScintilla::keyPressEvent(&command);
    event->setAccepted(command.isAccepted());
    return;
  }
  QsciScintilla::keyPressEvent(event);
}

bool TMemo::event(QEvent* event) {
  // A hidden area has no user to see its text: the scratch area of a large Open would hold it
  // twice over (here and in the widget, with a style byte each).
  if (isVisible()) FLines.Flush();
  return QsciScintilla::event(event);
}

bool TMemo::viewportEvent(QEvent* event) {
  if (isVisible()) FLines.Flush();
  if (event->type() == QEvent::Paint) ApplyShownMarks();
  return QsciScintilla::viewportEvent(event);
}

bool TMemo::focusNextPrevChild(bool next) {
  if (!FWantTabs) return QAbstractScrollArea::focusNextPrevChild(next);
  return QsciScintilla::focusNextPrevChild(next);
}
