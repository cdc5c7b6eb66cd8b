// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "document/TStrings.h"

const TLineIndex& TStrings::Index() const {
  if (!FIndex.Valid()) FIndex.Build(Text());
  return FIndex;
}

int TStrings::Count() const {
  return Index().Count();
}

std::string TStrings::Get(int index) const {
  return std::string(LineView(index));
}

std::string_view TStrings::LineView(int index) const {
  const std::string_view text = Text();
  if (!FIndex.Valid()) FIndex.Build(text);
  return FIndex.Line(text, index);
}

std::string_view TStrings::AddRewritten(std::string_view line, TLineRewrite rewrite) {
  std::string copy(line);
  rewrite(copy.data(), copy.size());
  return LineView(Add(copy));
}

void TStrings::Assign(const TStrings& source) {
  if (&source == this) return;
  // A text that ends with its last line's break already is its lines, each followed by CR LF:
  // it is handed over as it stands.
  const std::string_view sourceText = source.Text();
  if (sourceText.empty() || sourceText.ends_with(LineBreak)) {
    SetTextFrom(sourceText);
    return;
  }
  // Same result as clearing and appending every line, but handed over as one new text.
  const int count = source.Count();
  std::string text;
  text.reserve(source.Text().size() + LineBreak.size());
  for (int i = 0; i < count; ++i) {
    text += source.Get(i);
    text += LineBreak;
  }
  SetText(std::move(text));
}

std::optional<TNulCut> TStrings::LoadFromFile(const std::string& path, TLoadSource source) {
  TLoadedText loaded = LoadText(path, Capacity(), source);
  SetLoadedText(std::move(loaded.Text));
  return loaded.Cut;
}

void TStrings::SaveToFile(const std::string& path, const TProgress& progress) const {
  SaveText(path, Text(), progress);
}

std::string_view TTextLines::AddRewritten(std::string_view line, TLineRewrite rewrite) {
  const int index = Add(line);
  // Add has recorded the line in the index: no rescan.
  const std::string_view added = FIndex.Line(FText, index);
  // The view is of FText's own bytes, which the rewrite may change in place.
  char* const bytes = FText.data() + (added.data() - FText.data());
  rewrite(bytes, added.size());
  return added;
}

int TTextLines::Add(std::string_view line) {
  FText += FIndex.AppendBytes(FText, line);
  return FIndex.LastAppendedIndex();
}

void TTextLines::Clear() {
  FText.clear();
  FIndex.Invalidate();
}

void TTextLines::SetText(std::string text) {
  FText = std::move(text);
  FIndex.Invalidate();
}
