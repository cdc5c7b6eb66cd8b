#include "conversion/TextConversion.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "document/ByteSearch.h"
#include "document/LineIndex.h"

namespace {

constexpr int NoNextByte = -1;
constexpr std::ptrdiff_t WidenBlock = 64;
// Converted, then widened while still in the processor's cache.
constexpr std::ptrdiff_t PieceSize = std::ptrdiff_t{64} << 10;

#if defined(__SSE2__)
struct TBreakMasks {
  std::uint64_t CR = 0, LF = 0;  // one bit for each of the block's bytes
};

inline void AddBreaks(const char* p, int part, TBreakMasks& m) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
  const auto bits = [&](char value) {
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(value)));
    return std::uint64_t{static_cast<unsigned>(hits)} << (16 * part);
  };
  m.CR |= bits('\r');
  m.LF |= bits('\n');
}

inline TBreakMasks BlockBreaks(const char* p) {
  TBreakMasks m;
  AddBreaks(p, 0, m);
  AddBreaks(p, 1, m);
  AddBreaks(p, 2, m);
  AddBreaks(p, 3, m);
  return m;
}
#endif

#if defined(__x86_64__)
// With AVX-512 VBMI2 a block is widened without a branch for each added byte: each half block's
// bytes are spread over a whole block by an expand, leaving a gap where a byte is added. The gaps
// follow from the places with one bit deposit and one bit extract: every byte of the half takes
// two bits (gap, byte), and the gap bits of places where nothing is added are dropped.
constexpr std::uint64_t OddBits = 0xAAAAAAAAAAAAAAAAull, EvenBits = 0x5555555555555555ull;

__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2"))) const char* WidenBlocksVbmi2(
    const char* p, const char* end, bool& afterCR, char*& out) {
  const __m512i crs = _mm512_set1_epi8('\r'), lfs = _mm512_set1_epi8('\n');
  while (end - p >= 2 * WidenBlock) {
    const __m512i bytes = _mm512_loadu_si512(p);
    const std::uint64_t cr = _mm512_cmpeq_epi8_mask(bytes, crs);
    const std::uint64_t lf = _mm512_cmpeq_epi8_mask(bytes, lfs);
    const std::uint64_t loneLF = lf & ~((cr << 1) | std::uint64_t{afterCR});
    const std::uint64_t loneCR = cr & ~((lf >> 1) | (std::uint64_t{p[WidenBlock] == '\n'} << 63));
    // A byte goes in front of the byte there: CR before a lone LF, LF after a lone CR.
    const std::uint64_t added = loneLF | (loneCR << 1);
    if (added == 0) {
      _mm512_storeu_si512(out, bytes);
      out += WidenBlock;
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
    if ((loneCR >> 63) != 0) *out++ = '\n';
    afterCR = (cr >> 63) != 0;
    p += WidenBlock;
  }
  return p;
}

const bool ProcessorHasVbmi2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("bmi2");
}();
#endif

}  // namespace

std::string_view TTextConverter::Convert(char* data, std::size_t size, bool last) {
  if (FDone) return {};
  if (!last && size <= 1) return {};  // the one byte waits for the next
  char* const end = data + (last ? size : size - 1);

  // Piece by piece, so that widening line breaks finds the piece still in the cache. The output
  // stays in data until the first line break that has to be widened.
  char* out = nullptr;
  char* textEnd = end;
  bool textEnds = last;
  for (char* p = data; p != end;) {
    char* const pieceEnd = end - p > PieceSize ? p + PieceSize : end;
    const bool pieceIsLast = last && pieceEnd == end;
    const bool afterCR = FScan.AfterCR;
    FScan.LoneBreak = false;
    char* const stop = ConvertLinesInPlace(p, pieceEnd, pieceIsLast, FScan);
    const bool nul = stop != pieceEnd;
    if (FScan.LoneBreak && out == nullptr) out = StartWide(data, p, size);
    if (out != nullptr) {
      const int next = nul || pieceIsLast ? NoNextByte : static_cast<unsigned char>(*pieceEnd);
      out = Widen(p, stop, afterCR, next, out);
    }
    if (nul) {  // the text ends before its first NUL byte; the rest is dropped
      FNulOffset = FConverted + static_cast<std::uint64_t>(stop - data);
      FScan.Changed = true;
      textEnd = stop;
      textEnds = true;
      break;
    }
    p = pieceEnd;
  }

  FConverted += static_cast<std::uint64_t>(textEnd - data);
  FDone = textEnds;
  if (textEnd != data) FEndsWithBreak = textEnd[-1] == '\r' || textEnd[-1] == '\n';
  const bool addFinalBreak = textEnds && !FEndsWithBreak;
  if (out != nullptr || addFinalBreak) FScan.Changed = true;
  if (out == nullptr && !addFinalBreak) return {data, static_cast<std::size_t>(textEnd - data)};
  if (out == nullptr) out = StartWide(data, textEnd, size);
  if (addFinalBreak) {
    std::memcpy(out, LineBreak.data(), LineBreak.size());
    out += LineBreak.size();
  }
  return {FWide.get(), static_cast<std::size_t>(out - FWide.get())};
}

// Makes room for the widened output of size input bytes, and moves the converted bytes before
// upTo there, as they are.
char* TTextConverter::StartWide(const char* data, const char* upTo, std::size_t size) {
  const std::size_t needed = 2 * size + LineBreak.size() + WidenBlock;
  if (FWideCapacity < needed) {
    FWide.reset(new char[needed]);
    FWideCapacity = needed;
  }
  const auto kept = static_cast<std::size_t>(upTo - data);
  std::memcpy(FWide.get(), data, kept);
  return FWide.get() + kept;
}

// Copies [p, end) to out with every lone CR and lone LF made CR LF; a CR LF pair stays as it is.
// next is the byte after end, or NoNextByte. Returns the end of the output.
char* TTextConverter::Widen(const char* p, const char* end, bool afterCR, int next, char* out) {
#if defined(__x86_64__)
  if (ProcessorHasVbmi2 && SimdLevel() == TSimdLevel::Avx512)
    p = WidenBlocksVbmi2(p, end, afterCR, out);
#endif
#if defined(__SSE2__)
  // A block at a time: each stretch between two added bytes is copied as a whole block, which
  // may run past the stretch (the next copy overwrites that), so the copies need no length
  // checks. They read up to a block past the block at hand, and write up to a block past the end.
  while (SimdLevel() != TSimdLevel::None && end - p >= 2 * WidenBlock) {
    const auto [cr, lf] = BlockBreaks(p);
    const std::uint64_t loneLF = lf & ~((cr << 1) | std::uint64_t{afterCR});
    const std::uint64_t loneCR = cr & ~((lf >> 1) | (std::uint64_t{p[WidenBlock] == '\n'} << 63));
    const char* from = p;
    // Where a byte is added in front of the byte there: CR before a lone LF, LF after a lone CR.
    for (std::uint64_t added = loneLF | (loneCR << 1); added != 0; added &= added - 1) {
      const int at = __builtin_ctzll(added);
      std::memcpy(out, from, WidenBlock);
      out += p + at - from;
      *out++ = ((loneLF >> at) & 1) != 0 ? '\r' : '\n';
      from = p + at;
    }
    std::memcpy(out, from, WidenBlock);
    out += p + WidenBlock - from;
    if ((loneCR >> 63) != 0) *out++ = '\n';
    afterCR = (cr >> 63) != 0;
    p += WidenBlock;
  }
#endif
  for (;;) {
    const char* const hit = ByteSearch::FindAny<'\r', '\n'>(p, end);
    const auto run = static_cast<std::size_t>(hit - p);
    std::memcpy(out, p, run);
    out += run;
    if (run != 0) afterCR = false;
    if (hit == end) break;
    if (*hit == '\n') {
      if (!afterCR) *out++ = '\r';
      *out++ = '\n';
      afterCR = false;
    } else {
      *out++ = '\r';
      const int after = hit + 1 != end ? static_cast<unsigned char>(hit[1]) : next;
      if (after != '\n') *out++ = '\n';
      afterCR = true;
    }
    p = hit + 1;
  }
  return out;
}

bool TTextConverter::Feed(std::string_view piece, std::string& out) {
  if (FDone) return !FNulOffset;
  FPending.append(piece);
  out.append(Convert(FPending.data(), FPending.size(), false));
  if (FDone) {
    FPending.clear();
  } else if (!FPending.empty()) {
    FPending.erase(0, FPending.size() - 1);
  }
  return !FNulOffset;
}

void TTextConverter::Finish(std::string& out) {
  out.append(Convert(FPending.data(), FPending.size(), true));
  FPending.clear();
}

std::string ConvertFileBytes(std::string_view bytes) {
  std::string text(bytes);
  TTextConverter converter;
  const std::string_view result = converter.Convert(text.data(), text.size(), true);
  if (result.data() != text.data()) return std::string(result);
  text.resize(result.size());
  return text;
}
