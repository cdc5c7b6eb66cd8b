// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "document/LineBreaks.h"

#include <cstdint>
#include <cstring>

#include "document/LineIndex.h"
#include "vector/ByteSearch.h"
#include "vector/ScanBlocks.h"
#include "vector/ScanWays.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "document/LineBreaks.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "vector/BlockMasks-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vostrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_AVX3_DL
// With AVX-512 VBMI2 a block is widened without a branch for each added byte: each half block's
// bytes are spread over a whole block by an expand, leaving a gap where a byte is added. The gaps
// follow from the places with one bit deposit and one bit extract: every byte of the half takes
// two bits (gap, byte), and the gap bits of places where nothing is added are dropped. (Highway
// has no expand yet, hence the instructions themselves.)
constexpr std::uint64_t OddBits = 0xAAAAAAAAAAAAAAAAull, EvenBits = 0x5555555555555555ull;

const char* WidenBlocks(const char* p, const char* end, bool& afterCR, char*& out) {
  const __m512i crs = _mm512_set1_epi8('\r'), lfs = _mm512_set1_epi8('\n');
  while (end - p >= 2 * BlockSize) {
    const __m512i bytes = _mm512_loadu_si512(p);
    const std::uint64_t cr = _mm512_cmpeq_epi8_mask(bytes, crs);
    const std::uint64_t lf = _mm512_cmpeq_epi8_mask(bytes, lfs);
    const auto [loneCR, loneLF] = LoneBreaksOf(cr, lf, afterCR, p[BlockSize] == '\n');
    // A byte goes in front of the byte there: CR before a lone LF, LF after a lone CR.
    const std::uint64_t added = loneLF | (loneCR << 1);
    if (added == 0) {
      _mm512_storeu_si512(out, bytes);
      out += BlockSize;
    } else {
      for (int half = 0; half < 2; ++half) {
        const std::uint64_t gaps = (added >> (32 * half)) & 0xFFFFFFFFu;
        const std::uint64_t crGaps = (loneLF >> (32 * half)) & 0xFFFFFFFFu;
        const std::uint64_t keep = OddBits | _pdep_u64(gaps, EvenBits);
        const auto placed = static_cast<__mmask64>(_pext_u64(OddBits, keep));
        const auto crPlaced = static_cast<__mmask64>(_pext_u64(_pdep_u64(crGaps, EvenBits), keep));
        const __m512i halfBytes = _mm512_loadu_si512(p + 32 * half);
        __m512i widened = _mm512_mask_expand_epi8(lfs, placed, halfBytes);
        widened = _mm512_mask_mov_epi8(widened, crPlaced, crs);
        _mm512_storeu_si512(out, widened);
        out += 32 + __builtin_popcountll(gaps);
      }
    }
    if (HasLast(loneCR)) *out++ = '\n';
    afterCR = HasLast(cr);
    p += BlockSize;
  }
  return p;
}
#else
// Widens a block at a time while a whole block and the one after it remain; returns where it
// stopped. Each stretch between two added bytes is copied as a whole block, which may run past the
// stretch (the next copy overwrites that), so the copies need no length checks. They read up to a
// block past the block at hand, and write up to a block past the end.
const char* WidenBlocks(const char* p, const char* end, bool& afterCR, char*& out) {
  const TBlockPart d;
  const auto N = static_cast<std::ptrdiff_t>(hn::Lanes(d));
  const auto crs = hn::Set(d, std::uint8_t{'\r'});
  const auto lfs = hn::Set(d, std::uint8_t{'\n'});
  // The stretches are copied in pieces of 16 bytes: wider stores, which would nearly always cross a
  // cache line at the shifted output, cost more than they save.
  const hn::CappedTag<std::uint8_t, 16> d16;
  const auto copyBlock = [d16](char* to, const char* from) HWY_ATTR __attribute__((always_inline)) {
    for (std::ptrdiff_t at = 0; at < BlockSize; at += static_cast<std::ptrdiff_t>(hn::Lanes(d16)))
      hn::StoreU(hn::LoadU(d16, reinterpret_cast<const std::uint8_t*>(from + at)), d16,
                 reinterpret_cast<std::uint8_t*>(to + at));
  };
  while (end - p >= 2 * BlockSize) {
    std::uint64_t cr = 0, lf = 0;
    for (std::ptrdiff_t at = 0; at < BlockSize; at += N) {
      const auto bytes = hn::LoadU(d, reinterpret_cast<const std::uint8_t*>(p + at));
      cr |= Bits(d, hn::Eq(bytes, crs)) << at;
      lf |= Bits(d, hn::Eq(bytes, lfs)) << at;
    }
    const auto [loneCR, loneLF] = LoneBreaksOf(cr, lf, afterCR, p[BlockSize] == '\n');
    const char* from = p;
    // Where a byte is added in front of the byte there: CR before a lone LF, LF after a lone CR.
    for (std::uint64_t added = loneLF | (loneCR << 1); added != 0; added &= added - 1) {
      const int at = __builtin_ctzll(added);
      copyBlock(out, from);
      out += p + at - from;
      *out++ = ((loneLF >> at) & 1) != 0 ? '\r' : '\n';
      from = p + at;
    }
    copyBlock(out, from);
    out += p + BlockSize - from;
    if (HasLast(loneCR)) *out++ = '\n';
    afterCR = HasLast(cr);
    p += BlockSize;
  }
  return p;
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace vostrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vostrel {
HWY_EXPORT(WidenBlocks);
}  // namespace vostrel

char* WidenLineBreaks(const char* p, const char* end, bool afterCR, int next, char* out) {
  if (VectorScansAllowed()) p = HWY_DYNAMIC_DISPATCH(vostrel::WidenBlocks)(p, end, afterCR, out);
  for (;;) {
    const char* const hit = ByteSearch::FindAny<'\r', '\n'>(p, end);
    const auto run = static_cast<std::size_t>(hit - p);
    if (run != 0) {
      std::memcpy(out, p, run);
      out += run;
      afterCR = false;
    }
    if (hit == end) break;
    const auto ch = static_cast<unsigned char>(*hit);
    const int after = hit + 1 != end ? static_cast<unsigned char>(hit[1]) : next;
    if (IsLoneBreak(ch, afterCR, after)) {
      std::memcpy(out, LineBreak.data(), LineBreak.size());
      out += LineBreak.size();
    } else {
      *out++ = static_cast<char>(ch);  // half of a CR LF, kept
    }
    afterCR = ch == '\r';
    p = hit + 1;
  }
  return out;
}

bool TLineBreakNormaliser::Feed(std::string_view piece, std::string& out, std::size_t* nulAt) {
  if (FSplitter.Stopped()) return false;
  const TSplitPiece split = FSplitter.Take(piece);
  if (split.HeldCR != TBreak::None) out += LineBreak;  // either way the held CR becomes CR LF
  if (split.Begin != split.End) {
    const std::size_t kept = out.size();
    out.resize(kept + WidenedCapacity(static_cast<std::size_t>(split.End - split.Begin)));
    char* const written =
        WidenLineBreaks(split.Begin, split.End, false, split.Next, out.data() + kept);
    out.resize(static_cast<std::size_t>(written - out.data()));
  }
  if (split.Stops) {
    if (nulAt) *nulAt = static_cast<std::size_t>(split.End - piece.data());
    return false;
  }
  return true;
}

void TLineBreakNormaliser::Finish(std::string& out) {
  if (FSplitter.TakeEnd()) out += LineBreak;
}
#endif  // HWY_ONCE
