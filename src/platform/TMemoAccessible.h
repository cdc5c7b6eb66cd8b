// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The text area as a screen reader sees it: its text, caret and selection, read straight from the
// widget, and the events that tell of their changes. In 8-bit mode a character is a byte, so an
// offset is the widget's own position and no query counts characters from the start of the text:
// each costs no more than the text it returns, or the edit it reports.
#pragma once

#include <QAccessibleWidget>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QsciScintillaBase;

class TMemoAccessible final : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface {
 public:
  // The most characters of one change a reader is told in its event.
  static constexpr int MaxToldLength = 64 * 1024;
  // The most one answer to a reader carries, in bytes of UTF-8 (a character of the text is one
  // byte below 0x80, two above): a D-Bus message holds at most 128 MiB, with its header, and
  // the bus drops a program that sends a larger one, which then left the tree of every reader.
  // A longer range is answered in part; the reader asks again from where the answer ends.
  static constexpr qsizetype MaxAnswerBytes = (qsizetype{128} << 20) - (qsizetype{1} << 20);

  explicit TMemoAccessible(QsciScintillaBase* memo);
  ~TMemoAccessible() override;

  // The factory to install with QAccessible::installFactory: a TMemo gets this interface, any
  // other QScintilla widget a plain editable-text one, since QScintilla's own counts characters
  // from the start of the text on every edit and caret move.
  static QAccessibleInterface* Factory(const QString& key, QObject* object);

  // The widget's own children, and the context menu while it is open: Qt lists no popup menu in
  // its tree, so a reader heard the menu's entries take the focus and found them nowhere.
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text type) const override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // QAccessibleEditableTextInterface
  void deleteText(int startOffset, int endOffset) override;
  void insertText(int offset, const QString& text) override;
  void replaceText(int startOffset, int endOffset, const QString& text) override;

 private:
  using TRange = std::pair<int, int>;

  // A change seen before it was made, reported once it has been. The widget tells of an insert
  // without its text, which is read once it is in place.
  struct TPendingChange {
    bool Inserted;
    int Position;
    int Length;  // of the part the reader is told
    bool TextRead;
    QString Text;
  };

  QsciScintillaBase* Memo() const;
  QAccessibleInterface* OpenContextMenu() const;
  long Send(unsigned int message, unsigned long wParam = 0, long lParam = 0) const;
  int Length() const;
  TRange ItemAt(QAccessible::TextBoundaryType boundaryType, int offset) const;
  // offset as a place in the text (-1: its end), or none when the text has no such place.
  std::optional<int> TextOffset(int offset) const;
  QString Answer(TRange range, int* startOffset, int* endOffset) const;

  void TextAboutToChange(int position, int type, const char* text, int length);
  void ReadInsertedText();
  void ReportChanges();
  void ReportCaret();

  // Receives the widget's notifications; goes, with its connections and any queued report, when
  // the interface goes.
  std::unique_ptr<QObject> FWatcher;
  std::vector<TPendingChange> FPending;
  bool FReportQueued = false;
  int FReportedCaret = 0;
  TRange FReportedSelection{0, 0};
};
