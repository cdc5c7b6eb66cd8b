// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The conversion pass over a whole document: every line rewritten into a scratch list, then the
// document replaced by the scratch list's lines. The document is not touched before every line
// has been rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/Progress.h"
#include "document/TStrings.h"

// Where a pass changed its document: the bytes that differ between each line before and after,
// as runs of adjacent bytes at offsets into the text after the pass, in order.
class TChangedBytes {
 public:
  struct TRun {
    std::size_t Offset;
    std::size_t Length;
  };

  void Clear();
  // Records one changed byte; offsets come in ascending order.
  void Add(std::size_t offset);
  bool Empty() const { return FSteps.empty(); }
  std::size_t Count() const { return FCount; }

  // Calls visit(TRun) for every run of adjacent changed bytes, in order.
  template <class TVisit>
  void ForEachRun(TVisit visit) const {
    ForEachRunIn(0, SIZE_MAX, visit);
  }
  // The same for the changed bytes at offsets in [from, to), runs cut at both ends.
  template <class TVisit>
  void ForEachRunIn(std::size_t from, std::size_t to, TVisit visit) const;

 private:
  // Where decoding may start: every CheckpointSteps steps, the step's index and the offset its
  // distance counts from, so that a part of a large document is found without decoding the rest.
  struct TCheckpoint {
    std::size_t Step;
    std::size_t Next;
  };
  static constexpr std::size_t CheckpointSteps = 1024;
  std::vector<TCheckpoint> FCheckpoints;

  // A large document holds millions of changes: each is kept as its distance from the one
  // before, in 4 bytes, and a step of 0 moves on by FarStep without a change.
  static constexpr std::uint32_t FarStep = UINT32_MAX;
  std::vector<std::uint32_t> FSteps;
  std::size_t FNext = 0;  // where the step of the next change is counted from
  std::size_t FCount = 0;
};

// changes, when given, receives the bytes the pass changed. progress, when given, hears of the
// lines rewritten and may stop the pass (EAbort) before the document is touched.
void ConvertLines(TStrings& document, TStrings& scratch, TChangedBytes* changes = nullptr,
                  const TProgress& progress = {});

// The first half of the pass: every line of document rewritten into scratch, the document left
// as it is. ConvertLines then replaces the document's lines by scratch's.
void RewriteLines(const TStrings& document, TStrings& scratch, TChangedBytes* changes = nullptr,
                  const TProgress& progress = {});

// The same pass over a text whose line breaks are all CR LF (as a load leaves them), done where
// the text is: each line is rewritten in place, which keeps its length, and a last line without
// a break gets its CR LF. The result is the text that RewriteLines would gather. progress hears of
// the bytes done and may stop the pass (EAbort), the text then half rewritten.
void ConvertTextInPlace(std::string& text, TChangedBytes* changes = nullptr,
                        const TProgress& progress = {});

template <class TVisit>
void TChangedBytes::ForEachRunIn(std::size_t from, std::size_t to, TVisit visit) const {
  std::size_t step = 0;
  std::size_t next = 0;
  // The last checkpoint at or before from.
  std::size_t low = 0;
  std::size_t high = FCheckpoints.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (FCheckpoints[middle].Next <= from) {
      step = FCheckpoints[middle].Step;
      next = FCheckpoints[middle].Next;
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  TRun run{0, 0};
  for (; step < FSteps.size(); ++step) {
    const std::uint32_t distance = FSteps[step];
    if (distance == 0) {
      next += FarStep;
      continue;
    }
    const std::size_t offset = next + distance - 1;
    next = offset + 1;
    if (offset < from) continue;
    if (offset >= to) break;
    if (run.Length != 0 && offset == run.Offset + run.Length) {
      ++run.Length;
    } else {
      if (run.Length != 0) visit(run);
      run = {offset, 1};
    }
  }
  if (run.Length != 0) visit(run);
}
