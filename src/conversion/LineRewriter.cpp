// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// One scan serves both a single line and a buffer of many lines. With many lines, a CR or an LF
// ends a line and the next starts afresh, and a NUL ends the text; in a single line they are bytes
// like any other, as a line may hold any byte.
#include "conversion/LineRewriter.h"

#include <cstdint>
#include <cstring>

#include "document/LineSplitter.h"
#include "vector/ScanBlocks.h"
#include "vector/ScanWays.h"

// Everything up to the per-target part is compiled once: foreach_target.h includes this file again
// for every instruction set.
#ifndef VOSTREL_LINE_REWRITER_RULES
#define VOSTREL_LINE_REWRITER_RULES

namespace {

constexpr char Dollar = '$';
constexpr char Zero = '0';
constexpr unsigned char NonBreakingByte = 0x8A;  // becomes a blank before the scan

constexpr bool IsQuote(unsigned char ch) {
  return ch == '"' || ch == '\'';
}

constexpr bool IsIdentChar(unsigned char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || ch == '_' ||
         (ch >= 'a' && ch <= 'z');
}

}  // namespace

// The many-line scan works on 64-byte blocks, each classified at once into bit masks (one bit a
// byte). Where a block holds no NUL, the rules reduce to mask arithmetic: the quoted stretches are
// a running parity of the quotes, restarted at every line break; a 0 outside them becomes $ when a
// hexadecimal digit follows and the scan was outside a token. Whether the scan is in a token after
// a byte outside quotes is settled by that byte alone (an identifier character: yes; a line break
// or any other byte: no), except after a $, which flips it (a $ opens a token outside one and ends
// it inside). So the state after each byte is the one after the last settled byte, flipped once
// for every $ since; quoted bytes leave it as it was. A block holding a NUL goes through the rules
// one byte at a time up to the NUL.
namespace {

enum : unsigned char {
  ClassIdent = 1,
  ClassHex = 2,
  ClassQuote = 4,
  ClassDollar = 8,
  ClassZero = 16,
  ClassBreak = 32,
  ClassNul = 64,
  ClassNonBreaking = 128,
};

struct TClassTable {
  unsigned char Of[256];
  constexpr TClassTable() : Of{} {
    for (int ch = 0; ch < 256; ++ch) {
      const auto byte = static_cast<unsigned char>(ch);
      unsigned char cls = 0;
      if (IsIdentChar(byte)) cls |= ClassIdent;
      if (IsHexChar(byte)) cls |= ClassHex;
      if (IsQuote(byte)) cls |= ClassQuote;
      if (ch == Dollar) cls |= ClassDollar;
      if (ch == Zero) cls |= ClassZero;
      if (IsBreakByte(ch)) cls |= ClassBreak;
      if (ch == 0) cls |= ClassNul;
      if (byte == NonBreakingByte) cls |= ClassNonBreaking;
      Of[ch] = cls;
    }
  }
};
constexpr TClassTable Classes;

// The rules for the one byte at q; next is the byte after it, or NoNextByte at the end of the text.
template <bool Lines>
inline void ScanByte(char* q, int next, TLinesScan& scan) {
  auto ch = static_cast<unsigned char>(*q);
  unsigned cls = Classes.Of[ch];
  if (cls & ClassNonBreaking) {
    *q = ' ';
    cls = Classes.Of[static_cast<unsigned char>(' ')];
    scan.Changed = true;
  }
  if (Lines && (cls & ClassBreak)) {
    if (IsLoneBreak(ch, scan.AfterCR, next)) scan.LoneBreak = true;
    scan.AfterCR = ch == '\r';
    scan.InQuote = false;
    scan.InToken = false;
    return;
  }
  scan.AfterCR = false;
  if (cls & ClassQuote) {
    scan.InQuote = !scan.InQuote;
  } else if (scan.InQuote) {
    // copied as it is
  } else if (scan.InToken) {
    scan.InToken = (cls & ClassIdent) != 0;
  } else if (cls & ClassZero) {
    if (next != NoNextByte && (Classes.Of[next] & ClassHex)) {
      *q = Dollar;
      scan.Changed = true;
    }
    scan.InToken = true;
  } else {
    scan.InToken = (cls & (ClassIdent | ClassDollar)) != 0;
  }
}

struct TBlockMasks {
  std::uint64_t Ident = 0, Hex = 0, Zero = 0, NonBreaking = 0, Quote = 0, Dollar = 0, Nul = 0,
                CR = 0, LF = 0;
};

// Byte by byte from p to end. With many lines, stops at a NUL.
template <bool Lines>
char* ScanBytes(char* p, char* end, bool textEnds, TLinesScan& scan) {
  for (; p != end; ++p) {
    if (Lines && *p == '\0') return p;
    const bool last = p + 1 == end;
    const int next = !last      ? static_cast<unsigned char>(p[1])
                     : textEnds ? NoNextByte
                                : static_cast<unsigned char>(*end);
    ScanByte<Lines>(p, next, scan);
  }
  return end;
}

}  // namespace

#endif  // VOSTREL_LINE_REWRITER_RULES

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "conversion/LineRewriter.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "vector/BlockMasks-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vostrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// After each byte of x: the parity of the set bits up to it. A carry-less multiply by all ones
// is that parity, in one instruction where the processor has it.
HWY_INLINE std::uint64_t PrefixParity(std::uint64_t x) {
#if HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || \
    HWY_TARGET == HWY_AVX3_DL || HWY_TARGET == HWY_NEON
  const hn::Full128<std::uint64_t> d;
  return hn::GetLane(hn::CLMulLower(hn::Set(d, x), hn::Set(d, ~std::uint64_t{0})));
#else
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
#endif
}

// Carries forward the value at each bit of where (1 at ones, 0 elsewhere in where) over the bits
// up to the next bit of where; before the first, carriedIn. A sum does it: from a 1 of ones, the
// carry runs through the bits not holding a 0 and stops at the next 0.
HWY_INLINE std::uint64_t CarryForward(std::uint64_t where, std::uint64_t ones, bool carriedIn) {
  const std::uint64_t through = ~(where & ~ones);
  const std::uint64_t sum = ones + through + std::uint64_t{carriedIn};
  return (through & ~sum) | ones;
}

// Converts one block whose bytes p[0..BlockSize] are readable; false, with nothing touched, when
// the block holds a NUL and needs the rules byte by byte. The caller writes a $ at the bytes of
// dollars and a blank at those of m.NonBreaking.
template <bool Lines>
HWY_INLINE bool ConvertBlock(const char* p, const TBlockMasks& m, TLinesScan& scan,
                             std::uint64_t& dollars) {
  if (Lines && m.Nul != 0) return false;
  const std::uint64_t breaks = Lines ? m.CR | m.LF : 0;

  // Inside quotes after each byte. A line break ends a quote left open.
  std::uint64_t quoted = PrefixParity(m.Quote) ^ (std::uint64_t{0} - scan.InQuote);
  for (std::uint64_t rest = breaks & quoted; rest != 0; rest = breaks & quoted)
    quoted ^= ~std::uint64_t{0} << __builtin_ctzll(rest);
  const std::uint64_t copied = m.Quote | (quoted << 1) | Bit(scan.InQuote, 0);

  // In a token after each byte: the state after the last settled byte, flipped by every $ since.
  const std::uint64_t steps = ~copied | breaks;
  const std::uint64_t flips = m.Dollar & ~copied;
  const std::uint64_t settled = steps & ~flips;
  const std::uint64_t flipParity = PrefixParity(flips);
  const std::uint64_t settledOnes = (m.Ident ^ flipParity) & settled;
  const std::uint64_t inToken = CarryForward(settled, settledOnes, scan.InToken) ^ flipParity;

  const auto next = static_cast<unsigned char>(p[BlockSize]);
  const std::uint64_t hexAfter = (m.Hex >> 1) | Bit((Classes.Of[next] & ClassHex) != 0, LastBit);
  const std::uint64_t tokenBefore = (inToken << 1) | Bit(scan.InToken, 0);
  dollars = m.Zero & ~copied & hexAfter & ~tokenBefore;
  scan.Changed |= (dollars | m.NonBreaking) != 0;

  if constexpr (Lines) {
    const TLoneBreaks lone = LoneBreaksOf(m.CR, m.LF, scan.AfterCR, next == '\n');
    scan.LoneBreak |= (lone.CR | lone.LF) != 0;
    scan.AfterCR = HasLast(m.CR);
  }
  scan.InToken = HasLast(inToken);
  scan.InQuote = HasLast(quoted);
  return true;
}

// Whole blocks as far as they go; returns where it stopped: at a NUL, or before a rest shorter
// than a block that more text follows.
template <bool Lines>
char* ScanBlocks(char* begin, char* end, bool textEnds, TLinesScan& state) {
  // A copy of its own: the rewritten bytes could alias the caller's, which would keep the scan
  // state in memory, stored and loaded again for every block.
  TLinesScan scan = state;

  // The constants are built here, once for the whole loop.
  const TBlockPart d;
  const auto N = hn::Lanes(d);
  const auto set = [d](int value) { return hn::Set(d, static_cast<std::uint8_t>(value)); };
  const auto zeros = set(Zero), digitWidth = set(9), caseBit = set(0x20), lowA = set('a'),
             letterWidth = set('z' - 'a'), hexLetterWidth = set('f' - 'a'), underscore = set('_'),
             nonBreaking = set(NonBreakingByte), doubleQuote = set('"'), singleQuote = set('\''),
             dollar = set(Dollar), nul = set(0), cr = set('\r'), lf = set('\n');
  // Bytes at most width, compared unsigned.
  const auto atMost =
      [](hn::Vec<TBlockPart> x, hn::Vec<TBlockPart> width) HWY_ATTR __attribute__((always_inline)) {
    return hn::Eq(hn::Min(x, width), x);
  };
  const auto classify = [&](const char* block) HWY_ATTR __attribute__((always_inline)) {
    TBlockMasks m;
    for (std::size_t at = 0; at < static_cast<std::size_t>(BlockSize); at += N) {
      const auto bytes = hn::LoadU(d, reinterpret_cast<const std::uint8_t*>(block) + at);
      const auto digit = atMost(hn::Sub(bytes, zeros), digitWidth);
      const auto fromA = hn::Sub(hn::Or(bytes, caseBit), lowA);  // A-Z onto a-z
      m.Ident |=
          Bits(d, hn::Or(hn::Or(digit, atMost(fromA, letterWidth)), hn::Eq(bytes, underscore)))
          << at;
      m.Hex |= Bits(d, hn::Or(digit, atMost(fromA, hexLetterWidth))) << at;
      m.Zero |= Bits(d, hn::Eq(bytes, zeros)) << at;
      m.NonBreaking |= Bits(d, hn::Eq(bytes, nonBreaking)) << at;
      m.Quote |= Bits(d, hn::Or(hn::Eq(bytes, doubleQuote), hn::Eq(bytes, singleQuote))) << at;
      m.Dollar |= Bits(d, hn::Eq(bytes, dollar)) << at;
      m.Nul |= Bits(d, hn::Eq(bytes, nul)) << at;
      m.CR |= Bits(d, hn::Eq(bytes, cr)) << at;
      m.LF |= Bits(d, hn::Eq(bytes, lf)) << at;
    }
    return m;
  };

  const auto blank = set(' ');
  // Every byte of the block written back, without a branch for each changed one.
  const auto store = [&](char* block, std::uint64_t toDollar, std::uint64_t toBlank) HWY_ATTR
      __attribute__((always_inline)) {
    if ((toDollar | toBlank) == 0) return;
    for (std::size_t at = 0; at < static_cast<std::size_t>(BlockSize); at += N) {
      auto* const bytes = reinterpret_cast<std::uint8_t*>(block) + at;
      const auto changed =
          hn::IfThenElse(MaskOf(d, toDollar >> at), dollar,
                         hn::IfThenElse(MaskOf(d, toBlank >> at), blank, hn::LoadU(d, bytes)));
      hn::StoreU(changed, d, bytes);
    }
  };

  char* p = begin;
  // A block needs the byte after it: inside the range, or *end when more text follows.
  while (end - p > BlockSize || (!textEnds && end - p == BlockSize)) {
    const TBlockMasks m = classify(p);
    std::uint64_t toDollar;
    if (!ConvertBlock<Lines>(p, m, scan, toDollar)) {
      state = scan;
      return ScanBytes<Lines>(p, p + BlockSize, false, state);  // the block holds a NUL
    }
    store(p, toDollar, m.NonBreaking);
    p += BlockSize;
  }
  // At the end of the text a short rest is one more block, padded with blanks: a blank is no
  // hexadecimal digit, as no byte after the last is none, and what the scan state is after the
  // padding does not matter any more.
  if (textEnds && p != end) {
    char padded[BlockSize + 1];
    const auto rest = static_cast<std::size_t>(end - p);
    std::memcpy(padded, p, rest);
    std::memset(padded + rest, ' ', sizeof padded - rest);
    TLinesScan padding = scan;
    const TBlockMasks m = classify(padded);
    std::uint64_t toDollar;
    if (ConvertBlock<Lines>(padded, m, padding, toDollar)) {
      store(padded, toDollar, m.NonBreaking);
      std::memcpy(p, padded, rest);
      state = padding;
      return end;
    }
  }
  state = scan;
  return p;
}

char* ScanTextBlocks(char* begin, char* end, bool textEnds, TLinesScan& scan) {
  return ScanBlocks<true>(begin, end, textEnds, scan);
}
char* ScanLineBlocks(char* begin, char* end, bool textEnds, TLinesScan& scan) {
  return ScanBlocks<false>(begin, end, textEnds, scan);
}
TScanWay TargetInUse() {
  return HWY_TARGET;
}

}  // namespace HWY_NAMESPACE
}  // namespace vostrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vostrel {
HWY_EXPORT(ScanTextBlocks);
HWY_EXPORT(ScanLineBlocks);
HWY_EXPORT(TargetInUse);
}  // namespace vostrel

namespace {

// Whole blocks with the processor's vectors, then the rest byte by byte. With many lines, stops at
// a NUL.
template <bool Lines>
char* ConvertRange(char* begin, char* end, bool textEnds, TLinesScan& scan) {
  char* p = begin;
  if (VectorScansAllowed()) {
    p = Lines ? HWY_DYNAMIC_DISPATCH(vostrel::ScanTextBlocks)(begin, end, textEnds, scan)
              : HWY_DYNAMIC_DISPATCH(vostrel::ScanLineBlocks)(begin, end, textEnds, scan);
  }
  return ScanBytes<Lines>(p, end, textEnds, scan);
}

}  // namespace

std::string ConvertLine(std::string line) {
  ConvertLineInPlace(line.data(), line.size());
  return line;
}

char* ConvertLinesInPlace(char* begin, char* end, bool textEnds, TLinesScan& scan) {
  return ConvertRange<true>(begin, end, textEnds, scan);
}

void ConvertLineInPlace(char* line, std::size_t size) {
  TLinesScan scan;
  ConvertRange<false>(line, line + size, true, scan);
}

TScanWay LinesScanWay() {
  return VectorScansAllowed() ? HWY_DYNAMIC_DISPATCH(vostrel::TargetInUse)() : ByteAtATime;
}

#endif  // HWY_ONCE
