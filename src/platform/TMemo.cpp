// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/TMemo.h"

#include <Qsci/qsciscintillabase.h>

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/MenuSeparators.h"
#include "platform/ScintillaCall.h"
#include "platform/TMemoAccessible.h"

namespace {

// The bytes without a glyph of their own in the widget's 8-bit text, shown as "x80" to "x9F".
constexpr int FirstUnnamedByte = 0x80;
constexpr int LastUnnamedByte = 0x9F;
constexpr const char* DeleteByte = "\x7f";
constexpr const char* DeleteMnemonic = "DEL";

// Keys held with these make a command, never text (AltGr, a character key of its own, is not
// among them).
constexpr Qt::KeyboardModifiers CommandModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

constexpr Qt::Key ChangedByteKey = Qt::Key_F8;
constexpr Qt::Key ContextMenuKey = Qt::Key_F10;

// Every blink of the caret redraws its line, and the widget walks a line from the window's left
// edge to its end to draw it: on a line of many megabytes, a blink costs a tenth of a second. On
// lines longer than this the caret stays on.
constexpr std::intptr_t SteadyCaretLineBytes = std::intptr_t{1} << 20;

// The widget draws a line from its last style change before the window's left edge: in a text
// without styles, from the line's start, walking every byte up to the shown part on every paint.
// A highlighted brace is drawn in a style of its own, so one placed this far left of the shown
// part, off screen, makes the walk start there. Only lines whose shown part starts further in
// than twice this get one.
constexpr std::intptr_t DrawStartLead = 1024;

// QScintilla's own accessible counts characters from the start of the text on every edit and
// caret move, which makes typing at the end of a large file take a second.
void InstallPlainAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(TMemoAccessible::Factory);
    return true;
  }();
  (void)installed;
}

// A document without a style byte per character: nothing styles the text, and the marks are an
// indicator. The document is a pointer, which the widget's long results would cut on 64-bit
// Windows.
void UseDocumentWithoutStyles(QsciScintillaBase& widget) {
  const std::intptr_t document =
      SendScintillaWide(widget, QsciScintillaBase::SCI_CREATEDOCUMENT, 0,
                        QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE);
  if (document == 0) return;
  SendScintillaWide(widget, QsciScintillaBase::SCI_SETDOCPOINTER, 0, document);
  // The widget holds it now; the reference the creation gave goes.
  SendScintillaWide(widget, QsciScintillaBase::SCI_RELEASEDOCUMENT, 0, document);
}

// Bytes for the widget's 8-bit text: a character without a byte becomes '?', as typing it would.
std::string DesignBytes(const QString& line) {
  return line.toLatin1().toStdString();
}

}  // namespace

TMemo::TMemo(QWidget* parent) : QsciScintilla(parent) {
  InstallPlainAccessible();
  // First: the code page and line ends below are the document's.
  UseDocumentWithoutStyles(*this);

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
  // Wider masks make every edit pay for notifications nobody reads, and a text inserted or deleted
  // would be handed whole to QScintilla's own accessible.
  SendScintilla(SCI_SETMODEVENTMASK, SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE);
  connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
          [this](int position, int type, const char*, int length, int, int, int, int, int, int) {
            if (type & (SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE))
              TextAboutToChange(type, position, length);
          });

  // No lexer styles the text: the widget asks again before every paint, and each time it checks
  // the caret line's whole layout against the text once more. Styled it is, as far as asked for.
  connect(this, &QsciScintillaBase::SCN_STYLENEEDED, this, [this](int position) {
    SendScintillaWide(*this, SCI_STARTSTYLING, static_cast<std::uintptr_t>(position));
  });
  // QScintilla's own answer to every caret move counts the caret's column from the start of its
  // line, for a signal and a brace match this widget uses neither of: on a line of 50 MB, a
  // quarter of a second a key.
  disconnect(this, SIGNAL(SCN_UPDATEUI(int)), this, SLOT(handleUpdateUI(int)));
  // The laid-out lines on screen are kept, not only the caret's: with one kept, any other line
  // shown pushes a long line's layout out, and each caret move on it measured the whole line again
  // (on a line of 50 MB, most of a second per arrow key). What is kept was made for the paint.
  SendScintilla(SCI_SETLAYOUTCACHE, SC_CACHE_PAGE);
  FCaretPeriod = static_cast<int>(SendScintilla(SCI_GETCARETPERIOD));
  connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int) { FitCaretBlink(); });

  SetTextFont(QFont(QString::fromLatin1(DefaultFontFamily)));
  SendScintilla(SCI_EMPTYUNDOBUFFER);
}

void TMemo::FitCaretBlink() {
  const std::intptr_t line =
      SendScintillaWide(*this, SCI_LINEFROMPOSITION,
                        static_cast<std::uintptr_t>(SendScintillaWide(*this, SCI_GETCURRENTPOS)));
  const std::intptr_t length =
      SendScintillaWide(*this, SCI_LINELENGTH, static_cast<std::uintptr_t>(line));
  const int period = length > SteadyCaretLineBytes ? 0 : FCaretPeriod;
  if (SendScintilla(SCI_GETCARETPERIOD) != period) SendScintilla(SCI_SETCARETPERIOD, period);
}

void TMemo::CountAllAsStyled() {
  const std::intptr_t length = SendScintillaWide(*this, SCI_GETLENGTH);
  if (SendScintillaWide(*this, SCI_GETENDSTYLED) < length)
    SendScintillaWide(*this, SCI_STARTSTYLING, static_cast<std::uintptr_t>(length));
}

void TMemo::PlaceDrawStarts() {
  const auto ask = [this](unsigned int message, std::intptr_t value = 0, std::intptr_t more = 0) {
    return SendScintillaWide(*this, message, static_cast<std::uintptr_t>(value), more);
  };
  // Two braces: at most two long lines on screen are drawn from near their shown part.
  std::intptr_t starts[2] = {-1, -1};
  int placed = 0;
  const std::intptr_t lines = ask(SCI_GETLINECOUNT);
  const std::intptr_t first = ask(SCI_GETFIRSTVISIBLELINE);
  const std::intptr_t after = std::min(lines, first + ask(SCI_LINESONSCREEN) + 1);
  const std::intptr_t offset = ask(SCI_GETXOFFSET);
  for (std::intptr_t line = first; line < after && placed < 2; ++line) {
    const std::intptr_t start = ask(SCI_POSITIONFROMLINE, line);
    // Nothing of a line can start further in than the window's offset in pixels allows, at a
    // pixel or more a byte: a shorter line needs no question about its layout.
    if (ask(SCI_LINELENGTH, line) <= 2 * DrawStartLead || offset <= 2 * DrawStartLead) continue;
    const std::intptr_t y = ask(SCI_POINTYFROMPOSITION, 0, start);
    const std::intptr_t shown = ask(SCI_POSITIONFROMPOINT, 0, y);
    if (shown - start > 2 * DrawStartLead) starts[placed++] = shown - DrawStartLead;
  }
  // Asked every time: the widget moves the braces with its text, so that text put in before one
  // could bring it on screen. Unchanged places cost nothing.
  ask(SCI_BRACEHIGHLIGHT, starts[0], starts[1]);
}

void TMemo::TextAboutToChange(int type, int position, int length) {
  if (type & SC_MOD_BEFOREINSERT)
    FMarks.TextAboutToBeInserted(position, length);
  else
    FMarks.TextAboutToBeDeleted(position, length);
  FLines.WidgetTextAboutToChange();
}

void TMemo::MarkConverted(TChangedBytes changes) {
  // The marks are of the widget's bytes.
  FLines.Flush();
  FMarks.Mark(std::move(changes));
}

void TMemo::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  if (menu == nullptr) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  DrawSeparatorsAsLines(*menu, *this);
  menu->addSeparator();
  // The key beside each entry is its shortcut, not part of its name, which a reader says.
  const auto addEntry = [this, menu](const char* name, const QKeySequence& key, auto step) {
    QAction* entry = menu->addAction(QString::fromLatin1(name));
    entry->setShortcut(key);
    entry->setShortcutContext(Qt::WidgetShortcut);
    entry->setShortcutVisibleInContextMenu(true);
    connect(entry, &QAction::triggered, this, step);
  };
  addEntry("Next changed byte", QKeySequence(ChangedByteKey),
           [this] { FMarks.GoToNextChangedByte(); });
  addEntry("Previous changed byte", QKeySequence(Qt::ShiftModifier | ChangedByteKey),
           [this] { FMarks.GoToPreviousChangedByte(); });
  FContextMenu = menu;
  menu->popup(event->globalPos());
  // Qt's tree holds no popup of its own: the menu is a child of the text area there (see
  // TMemoAccessible), and a reader is told it has come.
  QAccessibleEvent shown(menu, QAccessible::ObjectCreated);
  QAccessible::updateAccessibility(&shown);
}

void TMemo::OpenContextMenuAtCaret() {
  const long caret = SendScintilla(SCI_GETCURRENTPOS);
  const int line = static_cast<int>(SendScintilla(SCI_LINEFROMPOSITION, caret));
  QPoint at(static_cast<int>(SendScintilla(SCI_POINTXFROMPOSITION, 0, caret)),
            static_cast<int>(SendScintilla(SCI_POINTYFROMPOSITION, 0, caret)) +
                static_cast<int>(SendScintilla(SCI_TEXTHEIGHT, line)));
  // A caret scrolled out of sight opens it at the text area's corner.
  if (!viewport()->rect().contains(at)) at = QPoint(0, 0);
  QContextMenuEvent request(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(viewport(), &request);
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
  FLines.SetModified(false);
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
  FMarks.ApplyMarkStyle();
}

void TMemo::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == ChangedByteKey &&
      (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
    if (modifiers == Qt::ShiftModifier)
      FMarks.GoToPreviousChangedByte();
    else
      FMarks.GoToNextChangedByte();
    event->accept();
    return;
  }
  // Shift+F10 opens the context menu, as the Menu key does.
  if (event->key() == ContextMenuKey && modifiers == Qt::ShiftModifier) {
    OpenContextMenuAtCaret();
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
  // Appends gathered in bulk mode reach the widget before the user does. A hidden area has no
  // user to see them: the scratch area of a large Open would hold its text twice over (there and
  // in the widget, with a style byte each).
  if (isVisible()) FLines.Flush();
  const bool handled = QsciScintilla::event(event);
  FMarks.SettleInserted();
  return handled;
}

bool TMemo::viewportEvent(QEvent* event) {
  if (isVisible()) FLines.Flush();
  if (event->type() == QEvent::Paint) {
    FMarks.ApplyShownMarks();
    CountAllAsStyled();
    PlaceDrawStarts();
  }
  const bool handled = QsciScintilla::viewportEvent(event);
  FMarks.SettleInserted();
  return handled;
}

bool TMemo::focusNextPrevChild(bool next) {
  if (!FWantTabs) return QAbstractScrollArea::focusNextPrevChild(next);
  return QsciScintilla::focusNextPrevChild(next);
}
