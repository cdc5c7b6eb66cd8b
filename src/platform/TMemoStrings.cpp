#include "platform/TMemoStrings.h"

#include <QScrollBar>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/ScintillaCall.h"
#include "platform/TConversionMarks.h"

namespace {

using TSci = QsciScintillaBase;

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

}  // namespace

class TMemoStrings::TProgramChange {
 public:
  explicit TProgramChange(TMemoStrings& lines)
      : FLines(lines),
        FVertical(*lines.FWidget.verticalScrollBar()),
        FHorizontal(*lines.FWidget.horizontalScrollBar()),
        FVerticalBlocked(FVertical.blockSignals(true)),
        FHorizontalBlocked(FHorizontal.blockSignals(true)) {
    FLines.FProgramChanging = true;
    FLines.FWidget.SendScintilla(TSci::SCI_SETUNDOCOLLECTION, 0);
  }
  ~TProgramChange() {
    FLines.FWidget.SendScintilla(TSci::SCI_SETUNDOCOLLECTION, 1);
    // The user's earlier edits can't be undone across a change they did not make.
    FLines.FWidget.SendScintilla(TSci::SCI_EMPTYUNDOBUFFER);
    FLines.FProgramChanging = false;
    FHorizontal.blockSignals(FHorizontalBlocked);
    FVertical.blockSignals(FVerticalBlocked);
  }
  TProgramChange(const TProgramChange&) = delete;
  TProgramChange& operator=(const TProgramChange&) = delete;

 private:
  TMemoStrings& FLines;
  // Every appended line changes the vertical range, and the scroll area answers each change with
  // a queued call of its own: a million appends left a million events waiting. The bars are
  // always shown, so those calls have nothing to do.
  QScrollBar& FVertical;
  QScrollBar& FHorizontal;
  bool FVerticalBlocked;
  bool FHorizontalBlocked;
};

std::string_view TMemoStrings::Text() const {
  if (!FPending.empty()) return FPending;
  return WidgetText();
}

std::string_view TMemoStrings::WidgetText() const {
  const auto length = static_cast<std::size_t>(SendScintillaWide(FWidget, TSci::SCI_GETLENGTH));
  if (length == 0) return {};
  // The pointer closes the gap of the widget's buffer; appends at the end keep it closed.
  const auto* bytes =
      static_cast<const char*>(FWidget.SendScintillaPtrResult(TSci::SCI_GETCHARACTERPOINTER));
  return {bytes, length};
}

bool TMemoStrings::Gathering() const {
  return !FPending.empty() || (FBulkAppends && WidgetText().empty());
}

void TMemoStrings::SetBulkAppends(bool bulk) {
  FBulkAppends = bulk;
  if (!bulk) Flush();
}

void TMemoStrings::WidgetTextAboutToChange() {
  if (FProgramChanging) return;
  FIndex.Invalidate();
  FModified = true;
}

int TMemoStrings::Add(std::string_view line) {
  if (!Gathering()) {
    const std::string bytes = FIndex.AppendBytes(WidgetText(), line);
    TProgramChange change(*this);
    FWidget.SendScintilla(TSci::SCI_APPENDTEXT, static_cast<std::uintptr_t>(bytes.size()),
                          bytes.data());
  } else {
    // In bulk mode the lines gather here and go in as one insert, if ever.
    FPending += FIndex.AppendBytes(FPending, line);
  }
  FModified = true;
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
  FModified = true;
  return std::string_view(FPending).substr(start, line.size());
}

void TMemoStrings::Reserve(std::size_t bytes) {
  if (Gathering()) FPending.reserve(bytes);
}

void TMemoStrings::InsertIntoEmptyWidget(std::string_view text) {
  if (text.empty()) return;
  SendScintillaWide(FWidget, TSci::SCI_ALLOCATE,
                    static_cast<std::uintptr_t>(text.size() + GrowthRoom(text.size())));
  FWidget.SendScintilla(TSci::SCI_APPENDTEXT, static_cast<std::uintptr_t>(text.size()),
                        text.data());
}

void TMemoStrings::Flush() {
  if (FPending.empty()) return;
  {
    TProgramChange change(*this);
    InsertIntoEmptyWidget(FPending);
  }
  std::string().swap(FPending);  // the index still fits: the text is the same
}

void TMemoStrings::Clear() {
  if (Text().empty()) return;
  ReplaceAll({});
  FModified = true;
}

void TMemoStrings::SetText(std::string text) {
  SetTextFrom(text);
}

void TMemoStrings::SetTextFrom(std::string_view text) {
  const bool changes = text != Text();
  ReplaceAll(text);
  if (changes) FModified = true;
}

void TMemoStrings::SetLoadedText(std::string text) {
  ReplaceAll(text);
  FModified = false;
}

void TMemoStrings::ReplaceAll(std::string_view text) {
  TUpdatesSuspended suspended(FWidget);
  TProgramChange change(*this);
  FIndex = TLineIndex();  // its memory too: a large text's index is large
  std::string().swap(FPending);
  FWidget.SendScintilla(TSci::SCI_CLEARALL);
  FMarks.Forget();
  // The width grows back as the new text's lines are drawn.
  FWidget.SendScintilla(TSci::SCI_SETSCROLLWIDTH, 1);
  InsertIntoEmptyWidget(text);
}
