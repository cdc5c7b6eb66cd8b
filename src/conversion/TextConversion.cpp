#include "conversion/TextConversion.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "document/ByteSearch.h"
#include "document/LineIndex.h"

namespace {

constexpr int NoNextByte = -1;
constexpr std::ptrdiff_t WidenBlock = 64;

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

}  // namespace

std::string_view TTextConverter::Convert(char* data, std::size_t size, bool last) {
  if (FDone) return {};
  if (!last && size <= 1) return {};  // the one byte waits for the next
  char* const end = data + (last ? size : size - 1);
  const bool afterCR = FScan.AfterCR;
  FScan.LoneBreak = false;
  char* const stop = ConvertLinesInPlace(data, end, last, FScan);
  const auto converted = static_cast<std::size_t>(stop - data);

  bool textEnds = last;
  if (stop != end) {  // the text ends before its first NUL byte, and the rest is dropped
    FNulOffset = FConverted + converted;
    FScan.Changed = true;
    textEnds = true;
  }
  FConverted += converted;
  FDone = textEnds;
  if (converted != 0) FEndsWithBreak = stop[-1] == '\r' || stop[-1] == '\n';
  const bool addFinalBreak = textEnds && !FEndsWithBreak;
  if (FScan.LoneBreak || addFinalBreak) FScan.Changed = true;
  if (!FScan.LoneBreak && !addFinalBreak) return {data, converted};

  const int next = textEnds ? NoNextByte : static_cast<unsigned char>(*end);
  std::size_t wideSize = Widen(data, converted, afterCR, next);
  if (addFinalBreak) {
    std::memcpy(FWide.get() + wideSize, LineBreak.data(), LineBreak.size());
    wideSize += LineBreak.size();
  }
  return {FWide.get(), wideSize};
}

// Every lone CR and lone LF becomes CR LF; a CR LF pair stays as it is.
std::size_t TTextConverter::Widen(const char* text, std::size_t size, bool afterCR, int next) {
  const std::size_t needed = 2 * size + LineBreak.size() + WidenBlock;
  if (FWideCapacity < needed) {
    FWide.reset(new char[needed]);
    FWideCapacity = needed;
  }
  const char* p = text;
  const char* const end = text + size;
  char* out = FWide.get();
#if defined(__SSE2__)
  // A block at a time: each stretch between two added bytes is copied as a whole block, which
  // may run past the stretch (the next copy overwrites that), so the copies need no length
  // checks. They read up to a block past the block at hand, and write up to a block past the end.
  while (end - p >= 2 * WidenBlock) {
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
  return static_cast<std::size_t>(out - FWide.get());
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
