// The conversion pass over a whole document: every line rewritten into a scratch list, then the
// document replaced by the scratch list's lines. The document is not touched before every line
// has been rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
  void ForEachRun(TVisit visit) const;

 private:
  // A large document holds millions of changes: each is kept as its distance from the one
  // before, in 4 bytes, and a step of 0 moves on by FarStep without a change.
  static constexpr std::uint32_t FarStep = UINT32_MAX;
  std::vector<std::uint32_t> FSteps;
  std::size_t FNext = 0;  // where the step of the next change is counted from
  std::size_t FCount = 0;
};

// changes, when given, receives the bytes the pass changed.
void ConvertLines(TStrings& document, TStrings& scratch, TChangedBytes* changes = nullptr);

template <class TVisit>
void TChangedBytes::ForEachRun(TVisit visit) const {
  std::size_t next = 0;
  TRun run{0, 0};
  for (const std::uint32_t step : FSteps) {
    if (step == 0) {
      next += FarStep;
      continue;
    }
    const std::size_t offset = next + step - 1;
    if (run.Length != 0 && offset == run.Offset + run.Length) {
      ++run.Length;
    } else {
      if (run.Length != 0) visit(run);
      run = {offset, 1};
    }
    next = offset + 1;
  }
  if (run.Length != 0) visit(run);
}
