// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/TMemoStrings.h"

#include <QScrollBar>
#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// A large text goes into the widget in pieces of this size, each piece's memory handed back to the
// system as soon as it has been copied, so that the text is not held twice over meanwhile.
constexpr std::size_t HandOverPiece = std::size_t{16} << 20;

// Gives the whole pages inside [from, to) back to the system; they read as zeros afterwards. Only
// for memory of a large allocation that is read no more and then freed.
void DiscardPages(const char* from, const char* to) {
#if defined(__linux__)
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(to) / page * page;
  if (end > start)
    ::madvise(reinterpret_cast<void*>(start), static_cast<std::size_t>(end - start), MADV_DONTNEED);
#else
  (void)from;
  (void)to;
#endif
}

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

TMemoStrings::~TMemoStrings() {
  EndLoan();
  if (FLender) FLender->EndLoan();
}

std::string_view TMemoStrings::Text() const {
  if (!FPending.empty()) return FPending;
  if (FLender) return FLender->WidgetText();
  return WidgetText();
}

void TMemoStrings::EndLoan() {
  if (!FBorrower) return;
  FBorrower->FLender = nullptr;
  FBorrower->FIndex = TLineIndex();
  FBorrower = nullptr;
}

void TMemoStrings::OwnBorrowed() {
  if (!FLender) return;
  std::string text(FLender->WidgetText());
  FLender->EndLoan();
  FPending = std::move(text);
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
  return !FPending.empty() || FLender || (FBulkAppends && WidgetText().empty());
}

void TMemoStrings::SetBulkAppends(bool bulk) {
  FBulkAppends = bulk;
  if (!bulk) Flush();
}

void TMemoStrings::WidgetTextAboutToChange() {
  EndLoan();
  if (FProgramChanging) return;
  FIndex.Invalidate();
  FModified = true;
}

int TMemoStrings::Add(std::string_view line) {
  OwnBorrowed();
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
  OwnBorrowed();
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
  OwnBorrowed();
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

void TMemoStrings::Assign(const TStrings& source) {
  // The scratch list is not declared const, only passed as such: it is taken over, its text
  // read from here from now on.
  auto* gathered = dynamic_cast<const TMemoStrings*>(&source);
  // A list that reads its text from here gets its own copy first, as the text here goes.
  if (gathered != nullptr && gathered->FLender == this)
    const_cast<TMemoStrings&>(*gathered).OwnBorrowed();
  if (gathered == nullptr || gathered == this || gathered->FPending.empty() ||
      !gathered->FPending.ends_with(LineBreak)) {
    TStrings::Assign(source);
    return;
  }
  auto& scratch = const_cast<TMemoStrings&>(*gathered);
  const bool changes = Text() != scratch.FPending;
  TakeGathered(scratch);
  if (changes) FModified = true;
}

void TMemoStrings::TakeGathered(TMemoStrings& source) {
  HandOver(source.FPending);
  Lend(source);
}

void TMemoStrings::HandOver(std::string& text) {
  {
    TUpdatesSuspended suspended(FWidget);
    TProgramChange change(*this);
    FIndex = TLineIndex();
    std::string().swap(FPending);
    FWidget.SendScintilla(TSci::SCI_CLEARALL);
    FMarks.Forget();
    FWidget.SendScintilla(TSci::SCI_SETSCROLLWIDTH, 1);
    if (!text.empty())
      SendScintillaWide(FWidget, TSci::SCI_ALLOCATE,
                        static_cast<std::uintptr_t>(text.size() + GrowthRoom(text.size())));
    for (std::size_t at = 0; at < text.size(); at += HandOverPiece) {
      const std::size_t size = std::min(HandOverPiece, text.size() - at);
      FWidget.SendScintilla(TSci::SCI_APPENDTEXT, static_cast<std::uintptr_t>(size),
                            text.data() + at);
      DiscardPages(text.data(), text.data() + at + size);
    }
  }
  std::string().swap(text);
}

void TMemoStrings::Lend(TMemoStrings& source) {
  source.FIndex = TLineIndex();
  source.FLender = this;
  FBorrower = &source;
}

void TMemoStrings::ReplaceAllTaking(std::string text, TMemoStrings* reader) {
  if (FLender) FLender->EndLoan();  // the text is replaced: no need to take it back
  EndLoan();
  if (reader != nullptr && reader != this) reader->Clear();
  const bool lend = reader != nullptr && reader != this && !text.empty();
  HandOver(text);
  if (!lend) return;
  Lend(*reader);
  reader->FModified = true;  // as a scratch list the lines were appended to
}

void TMemoStrings::ReplaceAll(std::string_view text) {
  if (FLender) FLender->EndLoan();  // the text is replaced: no need to take it back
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
