// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A file's bytes as lines, read in pieces of any size: CR LF, a lone CR and a lone LF each end a
// line, the last line may have no break, and the text ends at the first NUL byte. The rule is
// written here once, in two forms: the break of a byte and its look-ahead (for the loops that scan
// bytes or blocks themselves: the widening of breaks, the line rewriter), and the piece boundary
// (a CR at the end of a piece waits for the next, the NUL ends the text) in TLineSplitter, which
// the load's normaliser takes piece by piece and the diff line by line. The text converter takes
// the first form only: it holds back the last byte of each call, which the rewriter needs anyway
// (a 0 before a hexadecimal digit), and finds the NUL in the same scan, so that its fast path
// makes no second pass over the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vector/ByteSearch.h"
#include "vector/ScanBlocks.h"  // NoNextByte

// How a line ends.
enum class TBreak : unsigned char { CrLf, Cr, Lf, None };

constexpr std::size_t BreakSize(TBreak kind) {
  return kind == TBreak::CrLf ? 2 : kind == TBreak::None ? 0 : 1;
}

constexpr bool IsBreakByte(int ch) {
  return ch == '\r' || ch == '\n';
}

// Whether the break byte ch ends a line on its own rather than being half of a CR LF: an LF with
// no CR before it (afterCR), a CR with no LF after it (next: the byte after, or NoNextByte at the
// end of the text).
constexpr bool IsLoneBreak(unsigned char ch, bool afterCR, int next) {
  return ch == '\n' ? !afterCR : next != '\n';
}

// The same over a block, one bit a byte: the lone CRs and lone LFs among cr and lf. afterCR: the
// byte before the block was a CR; lfAfter: the byte after it is an LF.
struct TLoneBreaks {
  std::uint64_t CR = 0, LF = 0;
};
constexpr TLoneBreaks LoneBreaksOf(std::uint64_t cr, std::uint64_t lf, bool afterCR, bool lfAfter) {
  constexpr int lastBit = 63;
  TLoneBreaks lone;
  lone.LF = lf & ~((cr << 1) | std::uint64_t{afterCR});
  lone.CR = cr & ~((lf >> 1) | (std::uint64_t{lfAfter} << lastBit));
  return lone;
}

// The break at hit, a CR or an LF before end; next is the byte at end. An LF here is lone: the
// CR of a pair is where a break is found.
inline TBreak BreakAt(const char* hit, const char* end, int next) {
  if (*hit == '\n') return TBreak::Lf;
  const int after = hit + 1 != end ? static_cast<unsigned char>(hit[1]) : next;
  return IsLoneBreak('\r', false, after) ? TBreak::Cr : TBreak::CrLf;
}

// A line as the file holds it.
struct TLine {
  std::string_view Bytes;  // its break included
  TBreak Break = TBreak::None;

  std::string_view Text() const { return Bytes.substr(0, Bytes.size() - BreakSize(Break)); }
};

// What a piece decides, for a caller that runs its own loop over the bytes.
struct TSplitPiece {
  // The CR held back at the end of the piece before, decided now: CrLf when the piece starts with
  // its LF (left out of [Begin, End)), Cr when not; None when no CR was held back.
  TBreak HeldCR = TBreak::None;
  // The bytes whose breaks are decided here: from after the held CR's LF up to the NUL, or up to
  // a CR at the end of the piece, which is held back for the next.
  const char* Begin = nullptr;
  const char* End = nullptr;
  // The byte after End, as a break's look-ahead: '\r' before a CR held back, else NoNextByte
  // (at the NUL the text ends; at the end of a piece the last byte is no CR).
  int Next = NoNextByte;
  bool Stops = false;  // the text ends at End, at a NUL byte
};

class TLineSplitter {
 public:
  // The piece by piece form. Once the NUL has been reached (Stopped), pieces are not taken.
  TSplitPiece Take(std::string_view piece);
  // At the end of the input: true when a CR was held back, which then ends a line on its own.
  bool TakeEnd();

  // The line by line form. Calls onLine with each line completed in piece; false once the NUL has
  // been reached, after which nothing more is taken (the line the NUL is in is no whole line of
  // the text). A line is valid during the call.
  template <class F>
  bool Feed(std::string_view piece, F&& onLine);
  // Ends the last line, which may have no break.
  template <class F>
  void Finish(F&& onLine);

  bool Stopped() const { return FStopped; }
  // Offset of the NUL byte in the input, once reached.
  std::optional<std::uint64_t> NulOffset() const { return FNulOffset; }

 private:
  template <class F>
  void Emit(const char* begin, const char* end, TBreak kind, F& onLine);

  bool FHeldCR = false;
  bool FStopped = false;
  std::uint64_t FOffset = 0;  // of the next piece in the input
  std::optional<std::uint64_t> FNulOffset;
  std::string FCarry;  // for Feed: the start of a line that goes on in the next piece
};

// Inline: the load takes its pieces through here, and a call's cost shows with small pieces.
inline TSplitPiece TLineSplitter::Take(std::string_view piece) {
  TSplitPiece split;
  split.Begin = piece.data();
  split.End = piece.data() + piece.size();
  if (FStopped) {
    split.End = split.Begin;
    split.Stops = true;
    return split;
  }
  if (piece.empty()) return split;  // an empty piece decides nothing, a held CR goes on waiting
  if (FHeldCR) {
    FHeldCR = false;
    split.HeldCR = *split.Begin == '\n' ? TBreak::CrLf : TBreak::Cr;
    if (split.HeldCR == TBreak::CrLf) ++split.Begin;
  }
  const char* const nul = ByteSearch::FindAny<'\0'>(split.Begin, split.End);
  if (nul != split.End) {
    FNulOffset = FOffset + static_cast<std::uint64_t>(nul - piece.data());
    FStopped = true;
    split.End = nul;
    split.Stops = true;
    return split;
  }
  // A CR at the end of the piece waits: the LF that may complete it is in the next piece.
  if (split.End != split.Begin && split.End[-1] == '\r') {
    FHeldCR = true;
    --split.End;
    split.Next = '\r';
  }
  FOffset += piece.size();
  return split;
}

inline bool TLineSplitter::TakeEnd() {
  return std::exchange(FHeldCR, false);
}

template <class F>
void TLineSplitter::Emit(const char* begin, const char* end, TBreak kind, F& onLine) {
  if (FCarry.empty()) {
    onLine(TLine{{begin, static_cast<std::size_t>(end - begin)}, kind});
    return;
  }
  FCarry.append(begin, end);
  onLine(TLine{FCarry, kind});
  FCarry.clear();
}

template <class F>
bool TLineSplitter::Feed(std::string_view piece, F&& onLine) {
  if (FStopped) return false;
  const TSplitPiece split = Take(piece);
  // The held CR is the last byte of the carried line.
  if (split.HeldCR != TBreak::None) Emit(piece.data(), split.Begin, split.HeldCR, onLine);
  const char* p = split.Begin;
  for (;;) {
    const char* const hit = ByteSearch::FindAny<'\r', '\n'>(p, split.End);
    if (hit == split.End) break;
    const TBreak kind = BreakAt(hit, split.End, split.Next);
    const char* const next = hit + (kind == TBreak::CrLf ? 2 : 1);
    Emit(p, next, kind, onLine);
    p = next;
  }
  if (split.Stops) {
    FCarry.clear();
    return false;
  }
  FCarry.append(p, piece.data() + piece.size());  // the held CR too
  return true;
}

template <class F>
void TLineSplitter::Finish(F&& onLine) {
  if (FStopped) return;
  const bool loneCR = TakeEnd();
  if (!FCarry.empty()) onLine(TLine{FCarry, loneCR ? TBreak::Cr : TBreak::None});
  FCarry.clear();
}
