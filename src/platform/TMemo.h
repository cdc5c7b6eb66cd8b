// The text area: a plain, non-wrapping editor over bytes, with its line list. Built on QScintilla
// in 8-bit mode, so that every byte 0x01-0xFF of a file comes back unchanged on save.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <QFont>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/ConversionPass.h"
#include "document/LineIndex.h"
#include "document/TStrings.h"

class TMemo;

// The text area's lines: the same operations and results as the core's TTextLines, on the
// widget's own bytes.
class TMemoStrings final : public TStrings {
 public:
  explicit TMemoStrings(TMemo& memo) : FMemo(memo) {}

  int Count() const override;
  std::string Get(int index) const override;
  std::string_view LineView(int index) const override;
  int Add(std::string_view line) override;
  std::string_view AddRewritten(std::string_view line, TLineRewrite rewrite) override;
  void Reserve(std::size_t bytes) override;
  void Clear() override;
  std::string_view Text() const override;

 protected:
  std::size_t Capacity() const override;
  void SetText(std::string text) override;
  void SetTextFrom(std::string_view text) override;
  void SetLoadedText(std::string text) override;

 private:
  friend class TMemo;
  const TLineIndex& Index() const;
  std::string_view WidgetText() const;
  // Appends go to FPending while it holds bytes, or while the widget is hidden and empty.
  bool Gathering() const;
  // Puts text into the empty widget with room to grow.
  void InsertIntoEmptyWidget(std::string_view text);
  // Hands the gathered appends to the widget; TMemo calls it before it handles any event while
  // shown, so that the user sees, edits and undoes the whole text.
  void Flush();
  // Replaces the whole text as a change of the program's own, not undoable.
  void ReplaceAll(std::string_view text);

  TMemo& FMemo;
  // Kept up to date by the program's own appends, dropped by every other change.
  mutable TLineIndex FIndex;
  // Appends into an empty hidden widget gather here: while it holds bytes, the widget is empty and
  // this is the text.
  std::string FPending;
};

class TMemo : public QsciScintilla {
  Q_OBJECT
  // The design's lines: the text becomes them, each followed by CR LF; the flag stays clear.
  Q_PROPERTY(QStringList lines READ DesignLines WRITE SetDesignLines)
  // False: Tab moves the focus, as in any other widget.
  Q_PROPERTY(bool wantTabs READ WantTabs WRITE SetWantTabs)
  // Family and pixel size; a family that is not installed gives the fixed system font.
  Q_PROPERTY(QFont textFont READ TextFont WRITE SetTextFont)

 public:
  static constexpr std::size_t DefaultCapacity = std::size_t{1} << 30;  // 1 GiB of text
  // The style of the bytes the conversion changed; every other byte keeps style 0.
  static constexpr int ConversionMarkStyle = 1;
  static constexpr const char* DefaultFontFamily = "Dina";
  static constexpr int DefaultFontPixelSize = 16;

  explicit TMemo(QWidget* parent = nullptr);

  TMemoStrings& Lines() { return FLines; }
  const TMemoStrings& Lines() const { return FLines; }

  // Set by the user's edits and by the program's own clear, append and replace when they change
  // the text; cleared only by SetModified(false). Loading a file leaves it clear.
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }

  std::size_t Capacity() const { return FCapacity; }

  // Marks the bytes the conversion changed (offsets into the text) on a text just put in. The
  // marks are not text: the bytes, the flag and undo stay as they are. Bytes the user types or
  // pastes come unmarked, marked bytes deleted take their marks along, and replacing the whole
  // text takes them all. A mark is drawn, and can be read back as the byte's style, once its
  // line has been shown.
  void MarkConverted(TChangedBytes changes);

  // The run of bytes around position that are alike in being changed or not, within a stretch
  // of at most MarkRunReach bytes on either side.
  struct TMarkRun {
    std::size_t Start;
    std::size_t End;
    bool Converted;
  };
  static constexpr std::size_t MarkRunReach = std::size_t{64} << 10;
  TMarkRun MarkRunAt(std::size_t position);
  // The nearest changed byte after position, or before it.
  std::optional<std::size_t> NextChangedByte(std::size_t position);
  std::optional<std::size_t> PreviousChangedByte(std::size_t position);
  // Moves the caret to the next (previous) changed byte, F8 (Shift+F8) and the context menu's
  // last two entries; where there is none, the caret stays.
  void GoToNextChangedByte();
  void GoToPreviousChangedByte();

  void SetCapacity(std::size_t capacity) { FCapacity = capacity; }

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
  friend class TMemoStrings;
  // Marks the program's own changes, which neither set the flag through the notifications nor
  // enter the undo history.
  class TProgramChange;

  void TextAboutToChange(int type, int position, int length);
  // The mark style follows the text's own face and colours, underlined.
  void ApplyMarkStyle();
  // Styles the marks of the lines on screen that have not been styled yet.
  void ApplyShownMarks();
  void ApplyMarks(std::size_t from, std::size_t to);
  // The first (forward) or last byte in [from, to) styled as a mark.
  std::optional<std::size_t> FindMarkStyle(std::size_t from, std::size_t to, bool forward) const;
  // Keeps the parts not styled yet where their bytes go.
  void MarksTextInserted(std::size_t position, std::size_t length);
  void MarksTextDeleted(std::size_t position, std::size_t length);

  TMemoStrings FLines{*this};
  bool FModified = false;
  bool FProgramChanging = false;
  bool FWantTabs = true;
  std::size_t FCapacity = DefaultCapacity;
  QFont FTextFont;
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
  // Whether any byte has been styled as a mark since the text was last replaced: a search for
  // one by style, over a large text, is then not made for nothing.
  bool FMarksStyled = false;
};
