// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The text area's lines: the same operations and results as the core's TTextLines, on the
// widget's own bytes.
#pragma once

#include <Qsci/qsciscintillabase.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "document/TStrings.h"

class TConversionMarks;

class TMemoStrings final : public TStrings {
 public:
  static constexpr std::size_t DefaultCapacity = std::size_t{1} << 30;  // 1 GiB of text

  // marks go with the text whenever the whole of it is replaced.
  TMemoStrings(QsciScintillaBase& widget, TConversionMarks& marks)
      : FWidget(widget), FMarks(marks) {}
  ~TMemoStrings() override;

  int Add(std::string_view line) override;
  std::string_view AddRewritten(std::string_view line, TLineRewrite rewrite) override;
  void Reserve(std::size_t bytes) override;
  void Clear() override;
  // From a list in bulk mode, the gathered text goes into this widget without a second copy: the
  // source list reads its lines from here from then on, until either text changes; a change of
  // this text leaves the source list empty (a scratch list nobody reads any more), one of its
  // own takes its lines back first.
  void Assign(const TStrings& source) override;
  std::string_view Text() const override;
  std::size_t Capacity() const override { return FCapacity; }
  void SetCapacity(std::size_t capacity) { FCapacity = capacity; }

  // Set by the user's edits and by the list's own clear, append and replace when they change the
  // text; cleared only by SetModified(false). Loading a file leaves it clear.
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }

  // In bulk mode, appends into an empty text gather in the list's own memory and go into the
  // widget as one insert when Flush is called: one at a time, a million lines cost the widget a
  // second, and a scratch list that is only read back (the conversion pass's) never needs them
  // there, where they would take the memory of the text twice over. Leaving bulk mode flushes.
  void SetBulkAppends(bool bulk);
  bool BulkAppends() const { return FBulkAppends; }
  // Hands the gathered appends to the widget, so that the user sees, edits and undoes the whole
  // text: its text area calls it before it handles any event while shown.
  void Flush();

  // The widget's text is about to change. An edit of the user's (typed, pasted, undone, or a
  // reader's) drops the index and sets the flag; the list's own changes keep both as they
  // should be.
  void WidgetTextAboutToChange();
  // Replaces the whole text as a change of the program's own, not undoable; the flag stays.
  void ReplaceAll(std::string_view text);
  // The same with a text this list takes over: its memory is handed back piece by piece as it
  // goes into the widget, so that it is not held twice over. reader, when given, is emptied and
  // then reads its lines from here, as a scratch list does after Assign.
  void ReplaceAllTaking(std::string text, TMemoStrings* reader = nullptr);

 protected:
  void SetText(std::string text) override;
  void SetTextFrom(std::string_view text) override;
  void SetLoadedText(std::string text) override;

 private:
  // Marks the list's own changes, which neither set the flag through the notifications nor
  // enter the undo history.
  class TProgramChange;

  std::string_view WidgetText() const;
  bool Gathering() const;
  // Puts text into the empty widget with room to grow.
  void InsertIntoEmptyWidget(std::string_view text);
  // Takes over source's gathered text, handing the memory of each piece back once it is copied.
  void TakeGathered(TMemoStrings& source);
  // Puts text into the emptied widget, handing the memory of each piece back once it is copied.
  void HandOver(std::string& text);
  // source reads its text from here from now on.
  void Lend(TMemoStrings& source);
  // The lent text is about to change, or this list to go: the borrower's view of it ends.
  void EndLoan();
  // This list is about to change: a borrowed text becomes its own again first.
  void OwnBorrowed();

  QsciScintillaBase& FWidget;
  TConversionMarks& FMarks;
  std::size_t FCapacity = DefaultCapacity;
  bool FModified = false;
  bool FProgramChanging = false;
  bool FBulkAppends = false;
  // Appends gathered in bulk mode: while it holds bytes, the widget is empty and this is the text.
  std::string FPending;
  // A list whose text is this widget's (FBorrower), and the list whose widget's text this list's
  // is (FLender); see Assign.
  TMemoStrings* FBorrower = nullptr;
  TMemoStrings* FLender = nullptr;
};
