// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "document/LineIndex.h"

#include <limits>
#include <stdexcept>

#include "vector/ByteSearch.h"

void TLineIndex::Build(std::string_view text) {
  FStarts.clear();
  FStarts.push_back(0);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; (p = ByteSearch::FindAny<'\r'>(p, end)) != end; ++p) {
    if (p + 1 != end && p[1] == '\n') {
      ++p;
      FStarts.push_back(static_cast<std::size_t>(p + 1 - begin));
    }
  }
  if (FStarts.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("more lines than a line list can count");
  FSize = text.size();
  FValid = true;
}

int TLineIndex::Count() const {
  const auto segments = static_cast<int>(FStarts.size());
  const bool lastSegmentEmpty = FStarts.back() == FSize;
  return lastSegmentEmpty ? segments - 1 : segments;
}

std::string_view TLineIndex::Line(std::string_view text, int index) const {
  if (index < 0 || index >= Count()) return {};
  const auto i = static_cast<std::size_t>(index);
  const std::size_t begin = FStarts[i];
  const std::size_t end = i + 1 < FStarts.size() ? FStarts[i + 1] - LineBreak.size() : FSize;
  return text.substr(begin, end - begin);
}

std::string TLineIndex::AppendBytes(std::string_view text, std::string_view line) {
  const bool endsWithBreak = text.empty() || text.ends_with(LineBreak);
  std::string bytes;
  bytes.reserve(line.size() + LineBreak.size());
  if (endsWithBreak) {
    bytes.append(line).append(LineBreak);
  } else {
    bytes.append(LineBreak).append(line);
  }

  if (!FValid || FSize != text.size()) Build(text);
  FLastAppended = Count();
  if (line.find(LineBreak) == std::string_view::npos) {
    // The new last segment starts after the appended break: after the line when the text ended
    // with a break (it is empty), before the line otherwise (it is the line).
    FStarts.push_back(endsWithBreak ? text.size() + bytes.size() : text.size() + LineBreak.size());
    FSize = text.size() + bytes.size();
  } else {
    FValid = false;  // a line holding a break counts as several: index afresh when next asked
  }
  return bytes;
}
