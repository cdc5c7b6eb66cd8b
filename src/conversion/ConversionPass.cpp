// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "conversion/ConversionPass.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "conversion/LineRewriter.h"

void TChangedBytes::Clear() {
  std::vector<std::uint32_t>().swap(FSteps);
  std::vector<TCheckpoint>().swap(FCheckpoints);
  FNext = 0;
  FCount = 0;
}

void TChangedBytes::Add(std::size_t offset) {
  // Steps count from one past the last change, plus one, so that 0 is free for the far step.
  std::size_t distance = offset - FNext;
  while (distance >= FarStep - 1) {
    FSteps.push_back(0);
    distance -= FarStep;
  }
  if (FCount % CheckpointSteps == 0)
    FCheckpoints.push_back({FSteps.size(), FNext + (offset - FNext - distance)});
  FSteps.push_back(static_cast<std::uint32_t>(distance + 1));
  FNext = offset + 1;
  ++FCount;
}

namespace {

// How many lines the pass rewrites between two reports of its progress: a few milliseconds' work.
constexpr int ProgressLines = 1 << 16;

// Records the bytes where after differs from before (the same length), a word at a time: most
// of a line's words are unchanged.
void RecordChanges(std::string_view before, std::string_view after, std::size_t offset,
                   TChangedBytes& changes) {
  const std::size_t size = before.size() < after.size() ? before.size() : after.size();
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t)) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, before.data() + i, sizeof a);
    std::memcpy(&b, after.data() + i, sizeof b);
    if (a == b) continue;
    if constexpr (std::endian::native == std::endian::little) {
      // The lowest set bit of the difference is in the first changed byte.
      for (std::uint64_t difference = a ^ b; difference != 0;) {
        const int byte = std::countr_zero(difference) / 8;
        changes.Add(offset + i + static_cast<std::size_t>(byte));
        difference &= ~(std::uint64_t{0xFF} << (byte * 8));
      }
    } else {
      for (std::size_t k = 0; k < sizeof(std::uint64_t); ++k)
        if (before[i + k] != after[i + k]) changes.Add(offset + i + k);
    }
  }
  for (; i < size; ++i)
    if (before[i] != after[i]) changes.Add(offset + i);
}

// Calls visit(line) for every line of text by the shared line rules (TLineIndex), without an index
// of them: a pass reads each line once, and the index of a large document would take a third of
// the text's size again.
template <class TVisit>
void ForEachLine(std::string_view text, TVisit visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(LineBreak, start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, end - start));
    start = end + LineBreak.size();
  }
}

}  // namespace

void ConvertLines(TStrings& document, TStrings& scratch, TChangedBytes* changes,
                  const TProgress& progress) {
  RewriteLines(document, scratch, changes, progress);
  document.Clear();
  document.Assign(scratch);
}

void RewriteLines(const TStrings& document, TStrings& scratch, TChangedBytes* changes,
                  const TProgress& progress) {
  scratch.Clear();  // whatever it held before (its design line, the last result) goes
  if (changes) changes->Clear();
  const std::string_view text = document.Text();
  // The count only says how far the pass has come.
  std::uint64_t count = 0;
  if (progress) ForEachLine(text, [&count](std::string_view) { ++count; });
  // Every line comes back with its length and a CR LF after it.
  scratch.Reserve(text.size() + LineBreak.size());
  std::size_t offset = 0;  // of the line in the document after the pass
  std::uint64_t done = 0;
  ForEachLine(text, [&](std::string_view line) {
    const std::string_view converted = scratch.AddRewritten(line, ConvertLineInPlace);
    if (changes) RecordChanges(line, converted, offset, *changes);
    offset += converted.size() + LineBreak.size();
    if (++done % ProgressLines == 0) ReportProgress(progress, done, count);
  });
}

void ConvertTextInPlace(std::string& text, TChangedBytes* changes, const TProgress& progress) {
  if (changes) changes->Clear();
  if (!text.empty() && !text.ends_with(LineBreak)) text.append(LineBreak);
  // The line as it was, to tell the changed bytes; reused, so that it is allocated once.
  std::string before;
  std::uint64_t done = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(LineBreak, start);  // there is one: the text ends with it
    char* const line = text.data() + start;
    const std::size_t size = end - start;
    if (changes) {
      before.assign(line, size);
      ConvertLineInPlace(line, size);
      RecordChanges(before, {line, size}, start, *changes);
    } else {
      ConvertLineInPlace(line, size);
    }
    start = end + LineBreak.size();
    if (++done % ProgressLines == 0) ReportProgress(progress, start, text.size());
  }
}
