// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A document seen as a list of lines: the operations the program uses on a text. The core's list
// holds its text in memory; the text area's list holds it in the widget. Both follow TLineIndex.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "document/LineIndex.h"
#include "document/TextFile.h"

// Rewrites a line where it lies, keeping its length.
using TLineRewrite = void (*)(char* line, std::size_t size);

class TStrings {
 public:
  virtual ~TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  // The lines are found in Text() by the shared line rules (TLineIndex).
  virtual int Count() const;
  // Line index whole, however long; an empty line at or past the count.
  virtual std::string Get(int index) const;
  // Line index as a view of the list's own bytes, valid until the next change.
  std::string_view LineView(int index) const;
  // Appends line at the very end of the text; returns its index.
  virtual int Add(std::string_view line) = 0;
  // Appends line as Add does, rewritten by rewrite, and gives the appended line's bytes (valid
  // until the next change). Lists that can rewrite the line in their own text spare the copy.
  virtual std::string_view AddRewritten(std::string_view line, TLineRewrite rewrite);
  // Room for a text of this many bytes ahead of a run of appends; only a hint.
  virtual void Reserve(std::size_t /*bytes*/) {}
  virtual void Clear() = 0;
  // The text becomes source's lines in order, each followed by CR LF.
  virtual void Assign(const TStrings& source);
  // The whole text, valid until the next change.
  virtual std::string_view Text() const = 0;

  // Replaces the text by the file's; a failure leaves the text untouched. Tells where the file's
  // text was cut at a NUL byte, so that the caller can warn.
  std::optional<TNulCut> LoadFromFile(const std::string& path,
                                      TLoadSource source = TLoadSource::AnyReadable);
  // progress, when given, hears of the pieces written and may stop the save (see SaveText).
  void SaveToFile(const std::string& path, const TProgress& progress = {}) const;

 protected:
  TStrings() = default;
  // Most bytes the text may hold; loading more fails with EInvalidOperation.
  virtual std::size_t Capacity() const { return UnlimitedText; }
  // The whole new text in one step, replacing all lines.
  virtual void SetText(std::string text) = 0;
  // The same from bytes that stay the caller's; lists that copy the text anyway spare a string.
  virtual void SetTextFrom(std::string_view text) { SetText(std::string(text)); }
  // The whole new text from a file; a text area tells it apart from the program's own changes.
  virtual void SetLoadedText(std::string text) { SetText(std::move(text)); }

  // The index of Text(), built when a line is first asked for. A list records its own appends in
  // it (TLineIndex::AppendBytes) and invalidates it at every other change.
  const TLineIndex& Index() const;
  mutable TLineIndex FIndex;
};

// The core's line list: a text in memory, for the batch converter and the tests.
class TTextLines final : public TStrings {
 public:
  TTextLines() = default;
  explicit TTextLines(std::string text) : FText(std::move(text)) {}

  int Add(std::string_view line) override;
  void Clear() override;
  std::string_view Text() const override { return FText; }
  std::string_view AddRewritten(std::string_view line, TLineRewrite rewrite) override;
  void Reserve(std::size_t bytes) override { FText.reserve(bytes); }

 protected:
  void SetText(std::string text) override;

 private:
  std::string FText;
};
