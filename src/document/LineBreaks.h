// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A document's line breaks, made CR LF once for the load of a file and for the batch converter:
// every CR LF, lone CR and lone LF (as LineSplitter.h tells them) becomes CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "document/LineSplitter.h"
#include "vector/ScanBlocks.h"  // NoNextByte, which the widening takes

// The room WidenLineBreaks needs for size input bytes: every byte may become two, and the copies
// run up to a block past the end.
constexpr std::size_t WidenedCapacity(std::size_t size) {
  return 2 * size + static_cast<std::size_t>(BlockSize);
}

// Copies [p, end) to out with every lone CR and lone LF made CR LF; a CR LF pair stays as it is.
// afterCR: the byte before p was a CR, which an LF at p completes. next: the byte after end, or
// NoNextByte. out must have WidenedCapacity(end - p) bytes of room. Returns the end of the output.
char* WidenLineBreaks(const char* p, const char* end, bool afterCR, int next, char* out);

// The rule on a file read in pieces of any size, stopping at the first NUL byte: the splitter
// decides where each piece's breaks are known, the widening runs over those bytes.
class TLineBreakNormaliser {
 public:
  // Appends the normalised form of piece to out; returns false once the NUL has been reached,
  // after which nothing more is taken. nulAt receives the NUL's position within piece.
  bool Feed(std::string_view piece, std::string& out, std::size_t* nulAt = nullptr);
  // Completes a pending CR at the very end of the input.
  void Finish(std::string& out);

 private:
  TLineSplitter FSplitter;
};
