#include "platform/TMemo.h"

#include <Qsci/qsciscintillabase.h>

#include <QAccessible>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QScrollBar>
#include <cstdint>
#include <utility>

#include "platform/TMemoAccessible.h"

namespace {

// The bytes without a glyph of their own in the widget's 8-bit text, shown as "x80" to "x9F".
constexpr int FirstUnnamedByte = 0x80;
constexpr int LastUnnamedByte = 0x9F;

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
  const TLineIndex& lines = Index();
  return std::string(lines.Line(Text(), index));
}

int TMemoStrings::Add(std::string_view line) {
  if (FPending.empty() && (FMemo.isVisible() || !WidgetText().empty())) {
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

void TMemoStrings::Flush() {
  if (FPending.empty()) return;
  {
    TMemo::TProgramChange change(FMemo);
    FMemo.SendScintilla(QsciScintillaBase::SCI_APPENDTEXT,
                        static_cast<std::uintptr_t>(FPending.size()), FPending.data());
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
  FIndex.Invalidate();
  std::string().swap(FPending);
  FMemo.SendScintilla(QsciScintillaBase::SCI_CLEARALL);
  // The width grows back as the new text's lines are drawn.
  FMemo.SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTH, 1);
  if (!text.empty())
    FMemo.SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<std::uintptr_t>(text.size()),
                        text.data());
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

  // Only "about to change" is needed: it tells the user's edits apart and drops the line index.
  // Wider masks make every edit pay for notifications nobody reads.
  SendScintilla(SCI_SETMODEVENTMASK, SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE);
  connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
          [this](int, int type, const char*, int, int, int, int, int, int, int) {
            if (type & (SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE)) TextAboutToChange();
          });

  SetTextFont(QFont(QString::fromLatin1(DefaultFontFamily)));
  SendScintilla(SCI_EMPTYUNDOBUFFER);
}

void TMemo::TextAboutToChange() {
  if (FProgramChanging) return;
  FLines.FIndex.Invalidate();
  FModified = true;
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
}

void TMemo::keyPressEvent(QKeyEvent* event) {
  const bool plainTab =
      event->key() == Qt::Key_Tab && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plainTab && FWantTabs) {
    // Replaces any selection, a multi-line one too, where QScintilla would indent the lines.
    SendScintilla(SCI_REPLACESEL, std::uintptr_t{0}, "\t");
    event->accept();
    return;
  }
  QsciScintilla::keyPressEvent(event);
}

bool TMemo::event(QEvent* event) {
  FLines.Flush();
  return QsciScintilla::event(event);
}

bool TMemo::viewportEvent(QEvent* event) {
  FLines.Flush();
  return QsciScintilla::viewportEvent(event);
}

bool TMemo::focusNextPrevChild(bool next) {
  if (!FWantTabs) return QAbstractScrollArea::focusNextPrevChild(next);
  return QsciScintilla::focusNextPrevChild(next);
}
