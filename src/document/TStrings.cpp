#include "document/TStrings.h"

void TStrings::Assign(const TStrings& source) {
  if (&source == this) return;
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

void TStrings::SaveToFile(const std::string& path) const {
  SaveText(path, Text());
}

const TLineIndex& TTextLines::Index() const {
  if (!FIndex.Valid()) FIndex.Build(FText);
  return FIndex;
}

int TTextLines::Count() const {
  return Index().Count();
}

std::string TTextLines::Get(int index) const {
  return std::string(Index().Line(FText, index));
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
