// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/TMemoAccessible.h"

#include <Qsci/qsciscintillabase.h>

#include <QAccessible>
#include <QByteArray>
#include <QMenu>
#include <QMetaObject>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/TMemo.h"

namespace {

using TSci = QsciScintillaBase;

// In the names Qt's bridge knows (IAccessible2's, which it maps to AT-SPI's "underline"); an
// attribute of a name of our own it would drop, so the mark is "invalid", of the value
// "converted": flagged, as a misspelt word is, for this reason.
constexpr const char* ConvertedAttributes = "text-underline-type:single;invalid:converted";

// The text area's bytes as characters: one each, the same mapping as the widget's own.
QString Characters(const char* bytes, qsizetype length) {
  return QString::fromLatin1(bytes, length);
}

QByteArray Bytes(const QString& text) {
  // A character without a byte becomes '?', as typing it would.
  return text.toLatin1();
}

}  // namespace

TMemoAccessible::TMemoAccessible(QsciScintillaBase* memo)
    : QAccessibleWidget(memo, QAccessible::EditableText), FWatcher(std::make_unique<QObject>()) {
  FReportedCaret = cursorPosition();
  selection(0, &FReportedSelection.first, &FReportedSelection.second);
  // The widget tells only of changes about to happen (a wider mask makes every edit pay for
  // notifications, see TMemo); they are reported once made.
  QObject::connect(memo, &TSci::SCN_MODIFIED, FWatcher.get(),
                   [this](int position, int type, const char* text, int length, int, int, int, int,
                          int, int) { TextAboutToChange(position, type, text, length); });
  QObject::connect(memo, &TSci::SCN_UPDATEUI, FWatcher.get(), [this](int) { ReportCaret(); });
}

TMemoAccessible::~TMemoAccessible() = default;

QAccessibleInterface* TMemoAccessible::Factory(const QString& key, QObject* object) {
  if (!object->isWidgetType()) return nullptr;
  if (key == QLatin1String("TMemo")) return new TMemoAccessible(static_cast<TSci*>(object));
  if (key == QLatin1String("QsciScintilla"))
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::EditableText);
  return nullptr;
}

QsciScintillaBase* TMemoAccessible::Memo() const {
  return static_cast<TSci*>(widget());
}

QAccessibleInterface* TMemoAccessible::OpenContextMenu() const {
  const auto* memo = qobject_cast<const TMemo*>(Memo());
  QMenu* menu = memo != nullptr ? memo->ContextMenu() : nullptr;
  return menu != nullptr && menu->isVisible() ? QAccessible::queryAccessibleInterface(menu)
                                              : nullptr;
}

int TMemoAccessible::childCount() const {
  return QAccessibleWidget::childCount() + (OpenContextMenu() != nullptr ? 1 : 0);
}

QAccessibleInterface* TMemoAccessible::child(int index) const {
  const int own = QAccessibleWidget::childCount();
  if (index == own) return OpenContextMenu();
  return QAccessibleWidget::child(index);
}

int TMemoAccessible::indexOfChild(const QAccessibleInterface* child) const {
  if (child != nullptr && child == OpenContextMenu()) return QAccessibleWidget::childCount();
  return QAccessibleWidget::indexOfChild(child);
}

long TMemoAccessible::Send(unsigned int message, unsigned long wParam, long lParam) const {
  return Memo()->SendScintilla(message, wParam, lParam);
}

int TMemoAccessible::Length() const {
  return static_cast<int>(Send(TSci::SCI_GETLENGTH));
}

void* TMemoAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (type == QAccessible::EditableTextInterface)
    return static_cast<QAccessibleEditableTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TMemoAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  state.editable = true;
  state.multiLine = true;
  state.selectableText = true;
  state.readOnly = Send(TSci::SCI_GETREADONLY) != 0;
  return state;
}

QString TMemoAccessible::text(QAccessible::Text type) const {
  // The value would be the whole text, asked for again on every change: the text interface
  // reads it in pieces instead.
  if (type == QAccessible::Value) return {};
  return QAccessibleWidget::text(type);
}

// ---- Caret and selection

void TMemoAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  if (selectionIndex != 0) return;
  const int start = static_cast<int>(Send(TSci::SCI_GETSELECTIONSTART));
  const int end = static_cast<int>(Send(TSci::SCI_GETSELECTIONEND));
  if (start == end) return;
  *startOffset = start;
  *endOffset = end;
}

int TMemoAccessible::selectionCount() const {
  return Send(TSci::SCI_GETSELECTIONSTART) != Send(TSci::SCI_GETSELECTIONEND) ? 1 : 0;
}

void TMemoAccessible::addSelection(int startOffset, int endOffset) {
  setSelection(0, startOffset, endOffset);
}

void TMemoAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex != 0) return;
  Send(TSci::SCI_SETEMPTYSELECTION, static_cast<unsigned long>(cursorPosition()));
}

void TMemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  const int length = Length();
  Send(TSci::SCI_SETSEL, static_cast<unsigned long>(std::clamp(startOffset, 0, length)),
       std::clamp(endOffset, 0, length));
}

int TMemoAccessible::cursorPosition() const {
  return static_cast<int>(Send(TSci::SCI_GETCURRENTPOS));
}

void TMemoAccessible::setCursorPosition(int position) {
  Send(TSci::SCI_GOTOPOS, static_cast<unsigned long>(std::clamp(position, 0, Length())));
}

// ---- Text

int TMemoAccessible::characterCount() const {
  return Length();
}

QString TMemoAccessible::text(int startOffset, int endOffset) const {
  const int length = Length();
  const int start = std::clamp(startOffset, 0, length);
  const int end = std::clamp(endOffset < 0 ? length : endOffset, start, length);
  if (start == end) return {};
  // At most as many characters as the answer has bytes; fewer where they take two.
  const int asked = static_cast<int>(std::min<qsizetype>(end - start, MaxAnswerBytes));
  // Copied out of the widget's buffer where it lies: asking for a pointer to the text would
  // move the buffer's gap, a copy of everything between it and the caret.
  QByteArray bytes(asked + 1, '\0');
  Memo()->SendScintilla(TSci::SCI_GETTEXTRANGE, start, start + asked, bytes.data());
  qsizetype answered = asked;
  if (2 * qsizetype{asked} > MaxAnswerBytes) {
    qsizetype utf8 = 0;
    for (answered = 0; answered < asked; ++answered) {
      utf8 += static_cast<unsigned char>(bytes[answered]) < 0x80 ? 1 : 2;
      if (utf8 > MaxAnswerBytes) break;
    }
  }
  return Characters(bytes.constData(), answered);
}

// The item of the boundary's kind that holds the character at offset; at the end of the text an
// empty one, but for a line the last line, where the caret stands after typing at the end.
// Words are the widget's own (the runs that Ctrl+Left and Ctrl+Right step over: word
// characters, blanks, line breaks, other signs); a line ends after its line break. Sentences and
// paragraphs of assembler text are its lines.
TMemoAccessible::TRange TMemoAccessible::ItemAt(QAccessible::TextBoundaryType boundaryType,
                                                int offset) const {
  const int length = Length();
  switch (boundaryType) {
    case QAccessible::CharBoundary:
      return {offset, std::min(offset + 1, length)};
    case QAccessible::WordBoundary:
      if (offset == length) return {offset, offset};
      return {
          static_cast<int>(
              Send(TSci::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(offset + 1), 0)),
          static_cast<int>(Send(TSci::SCI_WORDENDPOSITION, static_cast<unsigned long>(offset), 0))};
    case QAccessible::NoBoundary:
      return {0, length};
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary:
      break;
  }
  const auto line = static_cast<unsigned long>(
      Send(TSci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(offset)));
  const int start = static_cast<int>(Send(TSci::SCI_POSITIONFROMLINE, line));
  const int next = static_cast<int>(Send(TSci::SCI_POSITIONFROMLINE, line + 1));
  return {start, next < 0 ? length : next};
}

std::optional<int> TMemoAccessible::TextOffset(int offset) const {
  const int length = Length();
  if (offset == -1) offset = length;  // the end of the text, by the interface's convention
  if (length == 0 || offset < 0 || offset > length) return std::nullopt;
  return offset;
}

QString TMemoAccessible::Answer(TRange range, int* startOffset, int* endOffset) const {
  *startOffset = range.first;
  *endOffset = range.second;
  if (range.first < 0) return {};
  QString answer = text(range.first, range.second);
  // An answer cut at its limit says where it ends.
  *endOffset = range.first + static_cast<int>(answer.size());
  return answer;
}

QString TMemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                      int* startOffset, int* endOffset) const {
  const std::optional<int> at = TextOffset(offset);
  if (!at) return Answer({-1, -1}, startOffset, endOffset);
  return Answer(ItemAt(boundaryType, *at), startOffset, endOffset);
}

QString TMemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int* startOffset, int* endOffset) const {
  const std::optional<int> at = TextOffset(offset);
  if (!at) return Answer({-1, -1}, startOffset, endOffset);
  const int itemStart = ItemAt(boundaryType, *at).first;
  if (itemStart == 0) return Answer({0, 0}, startOffset, endOffset);
  // The item before ends where the one at offset starts.
  return Answer({ItemAt(boundaryType, itemStart - 1).first, itemStart}, startOffset, endOffset);
}

QString TMemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
  const std::optional<int> at = TextOffset(offset);
  if (!at) return Answer({-1, -1}, startOffset, endOffset);
  const int length = Length();
  const int itemEnd = ItemAt(boundaryType, *at).second;
  if (*at == length || itemEnd == length) return Answer({length, length}, startOffset, endOffset);
  return Answer(ItemAt(boundaryType, itemEnd), startOffset, endOffset);
}

QRect TMemoAccessible::characterRect(int offset) const {
  const int length = Length();
  if (offset < 0 || offset > length) return {};
  const auto position = static_cast<unsigned long>(offset);
  const int x = static_cast<int>(Send(TSci::SCI_POINTXFROMPOSITION, 0, offset));
  const int y = static_cast<int>(Send(TSci::SCI_POINTYFROMPOSITION, 0, offset));
  const auto line = static_cast<unsigned long>(Send(TSci::SCI_LINEFROMPOSITION, position));
  const int height = static_cast<int>(Send(TSci::SCI_TEXTHEIGHT, line));
  const int next = static_cast<int>(Send(TSci::SCI_POSITIONAFTER, position));
  int width = 0;
  if (next > offset &&
      Send(TSci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(next)) == static_cast<long>(line))
    width = static_cast<int>(Send(TSci::SCI_POINTXFROMPOSITION, 0, next)) - x;
  if (width <= 0)
    width = static_cast<int>(Memo()->SendScintilla(
        TSci::SCI_TEXTWIDTH, static_cast<std::uintptr_t>(TSci::STYLE_DEFAULT), " "));
  return {Memo()->viewport()->mapToGlobal(QPoint(x, y)), QSize(width, height)};
}

int TMemoAccessible::offsetAtPoint(const QPoint& point) const {
  const QPoint local = Memo()->viewport()->mapFromGlobal(point);
  return static_cast<int>(
      Send(TSci::SCI_POSITIONFROMPOINTCLOSE, static_cast<unsigned long>(local.x()), local.y()));
}

void TMemoAccessible::scrollToSubstring(int startIndex, int endIndex) {
  const int length = Length();
  Send(TSci::SCI_SCROLLRANGE, static_cast<unsigned long>(std::clamp(endIndex, 0, length)),
       std::clamp(startIndex, 0, length));
}

QString TMemoAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  // One font and colour for the whole text; a byte the conversion changed is underlined, and
  // said to be converted, so that a reader can tell it as the eye does.
  const int length = Length();
  if (offset < 0 || offset >= length) {
    *startOffset = *endOffset = std::clamp(offset, 0, length);
    return {};
  }
  auto* memo = qobject_cast<TMemo*>(Memo());
  if (memo == nullptr) {
    *startOffset = 0;
    *endOffset = length;
    return {};
  }
  const TConversionMarks::TMarkRun run = memo->Marks().MarkRunAt(static_cast<std::size_t>(offset));
  *startOffset = static_cast<int>(run.Start);
  *endOffset = static_cast<int>(run.End);
  return run.Converted ? QString::fromLatin1(ConvertedAttributes) : QString();
}

// ---- Editing, as the user's own edits

void TMemoAccessible::deleteText(int startOffset, int endOffset) {
  const int length = Length();
  const int start = std::clamp(startOffset, 0, length);
  const int end = std::clamp(endOffset, start, length);
  Send(TSci::SCI_DELETERANGE, static_cast<unsigned long>(start), end - start);
}

void TMemoAccessible::insertText(int offset, const QString& text) {
  const QByteArray bytes = Bytes(text);
  Memo()->SendScintilla(TSci::SCI_INSERTTEXT,
                        static_cast<std::uintptr_t>(std::clamp(offset, 0, Length())),
                        bytes.constData());
}

void TMemoAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
  const int length = Length();
  const int start = std::clamp(startOffset, 0, length);
  const int end = std::clamp(endOffset, start, length);
  const QByteArray bytes = Bytes(text);
  Send(TSci::SCI_SETTARGETRANGE, static_cast<unsigned long>(start), end);
  Memo()->SendScintilla(TSci::SCI_REPLACETARGET, static_cast<std::uintptr_t>(bytes.size()),
                        bytes.constData());
}

// ---- Events

void TMemoAccessible::TextAboutToChange(int position, int type, const char* text, int length) {
  // Qt drops every event while no reader listens; the interface exists all the same (showing or
  // focusing the widget creates it), and must not copy each loaded text for nobody.
  if (!QAccessible::isActive()) return;
  // The change before this one is complete by now.
  ReadInsertedText();
  // A reader is told where a change starts and at most MaxToldLength of its characters: the
  // whole text of an Open of 300 MB, copied for the event and again for the bus, tripled the
  // load's peak memory. The rest a reader reads through the text interface as it needs it.
  const int told = std::min(length, MaxToldLength);
  if (type & TSci::SC_MOD_BEFOREINSERT) {
    const bool given = text != nullptr;
    FPending.push_back({true, position, told, given, given ? Characters(text, told) : QString()});
  } else if (type & TSci::SC_MOD_BEFOREDELETE) {
    FPending.push_back({false, position, told, true, this->text(position, position + told)});
  } else {
    return;
  }
  if (FReportQueued) return;
  FReportQueued = true;
  QMetaObject::invokeMethod(
      FWatcher.get(), [this] { ReportChanges(); }, Qt::QueuedConnection);
}

void TMemoAccessible::ReadInsertedText() {
  if (FPending.empty() || FPending.back().TextRead) return;
  TPendingChange& change = FPending.back();
  change.Text = text(change.Position, change.Position + change.Length);
  change.TextRead = true;
}

void TMemoAccessible::ReportChanges() {
  FReportQueued = false;
  ReadInsertedText();
  std::vector<TPendingChange> changes;
  changes.swap(FPending);
  QsciScintillaBase* memo = Memo();
  for (const TPendingChange& change : changes) {
    if (change.Inserted) {
      QAccessibleTextInsertEvent event(memo, change.Position, change.Text);
      QAccessible::updateAccessibility(&event);
    } else {
      QAccessibleTextRemoveEvent event(memo, change.Position, change.Text);
      QAccessible::updateAccessibility(&event);
    }
  }
  ReportCaret();
}

void TMemoAccessible::ReportCaret() {
  if (!QAccessible::isActive()) return;
  TRange selected;
  selection(0, &selected.first, &selected.second);
  const int caret = cursorPosition();
  if (selected != FReportedSelection) {
    FReportedSelection = selected;
    QAccessibleTextSelectionEvent event(Memo(), selected.first, selected.second);
    event.setCursorPosition(caret);
    QAccessible::updateAccessibility(&event);
  }
  if (caret != FReportedCaret) {
    FReportedCaret = caret;
    QAccessibleTextCursorEvent event(Memo(), caret);
    QAccessible::updateAccessibility(&event);
  }
}
