// One scan serves both a single line and a buffer of many lines. With many lines, a CR or an LF
// ends a line and the next starts afresh, and a NUL ends the text; in a single line they are bytes
// like any other, as a line may hold any byte.
#include "conversion/LineRewriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

bool IsHexChar(unsigned char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

std::string ConvertLine(std::string line) {
  ConvertLineInPlace(line.data(), line.size());
  return line;
}

// The many-line scan works on 64-byte blocks, each classified at once into bit masks (one bit a
// byte). Where a block holds no NUL and no $ outside quotes, the rules reduce to mask arithmetic:
// the quoted stretches are a running parity of the quotes, restarted at every line break; a 0
// outside them becomes $ when a hexadecimal digit follows and the scan was outside a token, that
// is when the last byte scanned outside quotes on its line was no identifier character. A line
// break is none, so a new line needs no case of its own. Every other block, and the short tail,
// goes through the rules one byte at a time.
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
      if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'))
        cls |= ClassHex;
      if (IsQuote(byte)) cls |= ClassQuote;
      if (ch == Dollar) cls |= ClassDollar;
      if (ch == Zero) cls |= ClassZero;
      if (ch == '\r' || ch == '\n') cls |= ClassBreak;
      if (ch == 0) cls |= ClassNul;
      if (byte == NonBreakingByte) cls |= ClassNonBreaking;
      Of[ch] = cls;
    }
  }
};
constexpr TClassTable Classes;

constexpr int NoNextByte = -1;
constexpr std::ptrdiff_t BlockSize = 64;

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
    if (ch == '\n' ? !scan.AfterCR : next != '\n') scan.LoneBreak = true;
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

// Writes value at every byte of the block whose bit is set.
inline void StoreEach(char* p, std::uint64_t where, char value) {
  for (; where != 0; where &= where - 1) p[__builtin_ctzll(where)] = value;
}

#if defined(__x86_64__)
// The same masks three ways; the widest the processor offers is chosen once, at start-up.
struct TSse2 {
  // Bytes in [low, high], compared unsigned.
  static __m128i InRange(__m128i bytes, char low, char high) {
    const __m128i width = _mm_set1_epi8(static_cast<char>(high - low));
    const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_max_epu8(shifted, width), width);
  }
  static std::uint64_t Bits(__m128i hits, int part) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)))
           << (16 * part);
  }
  template <int Part>
  static void ClassifyPart(const char* p, TBlockMasks& m) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * Part));
    const auto is = [&](char value) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(value)); };
    const __m128i digit = InRange(bytes, '0', '9');
    const __m128i lower = _mm_or_si128(bytes, _mm_set1_epi8(0x20));  // A-Z onto a-z
    m.Ident |= Bits(digit | InRange(lower, 'a', 'z') | is('_'), Part);
    m.Hex |= Bits(digit | InRange(lower, 'a', 'f'), Part);
    m.Zero |= Bits(is(Zero), Part);
    m.NonBreaking |= Bits(is(static_cast<char>(NonBreakingByte)), Part);
    m.Quote |= Bits(is('"') | is('\''), Part);
    m.Dollar |= Bits(is(Dollar), Part);
    m.Nul |= Bits(is('\0'), Part);
    m.CR |= Bits(is('\r'), Part);
    m.LF |= Bits(is('\n'), Part);
  }
  static void Store(char* p, std::uint64_t where, char value) { StoreEach(p, where, value); }
  static TBlockMasks Classify(const char* p) {
    TBlockMasks m;
    ClassifyPart<0>(p, m);
    ClassifyPart<1>(p, m);
    ClassifyPart<2>(p, m);
    ClassifyPart<3>(p, m);
    return m;
  }
};

struct TAvx2 {
  __attribute__((target("avx2"))) static __m256i InRange(__m256i bytes, char low, char high) {
    const __m256i width = _mm256_set1_epi8(static_cast<char>(high - low));
    const __m256i shifted = _mm256_sub_epi8(bytes, _mm256_set1_epi8(low));
    return _mm256_cmpeq_epi8(_mm256_max_epu8(shifted, width), width);
  }
  __attribute__((target("avx2"))) static std::uint64_t Bits(__m256i hits, int part) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(hits)))
           << (32 * part);
  }
  template <int Part>
  __attribute__((target("avx2"))) static void ClassifyPart(const char* p, TBlockMasks& m) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * Part));
    const auto is = [&](char value) __attribute__((target("avx2"))) {
      return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(value));
    };
    const __m256i digit = InRange(bytes, '0', '9');
    const __m256i lower = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
    m.Ident |= Bits(digit | InRange(lower, 'a', 'z') | is('_'), Part);
    m.Hex |= Bits(digit | InRange(lower, 'a', 'f'), Part);
    m.Zero |= Bits(is(Zero), Part);
    m.NonBreaking |= Bits(is(static_cast<char>(NonBreakingByte)), Part);
    m.Quote |= Bits(is('"') | is('\''), Part);
    m.Dollar |= Bits(is(Dollar), Part);
    m.Nul |= Bits(is('\0'), Part);
    m.CR |= Bits(is('\r'), Part);
    m.LF |= Bits(is('\n'), Part);
  }
  static void Store(char* p, std::uint64_t where, char value) { StoreEach(p, where, value); }
  __attribute__((target("avx2"))) static TBlockMasks Classify(const char* p) {
    TBlockMasks m;
    ClassifyPart<0>(p, m);
    ClassifyPart<1>(p, m);
    return m;
  }
};

#define VOSTREL_AVX512 __attribute__((target("avx512f,avx512bw")))
// Holds its constants, so that the scan loop does not build them again for every block.
struct TAvx512 {
  VOSTREL_AVX512 TAvx512()
      : FZero(_mm512_set1_epi8(Zero)),
        FDigitWidth(_mm512_set1_epi8(9)),
        FCaseBit(_mm512_set1_epi8(0x20)),
        FLowA(_mm512_set1_epi8('a')),
        FLetterWidth(_mm512_set1_epi8('z' - 'a')),
        FHexLetterWidth(_mm512_set1_epi8('f' - 'a')),
        FUnderscore(_mm512_set1_epi8('_')),
        FNonBreaking(_mm512_set1_epi8(static_cast<char>(NonBreakingByte))),
        FDoubleQuote(_mm512_set1_epi8('"')),
        FSingleQuote(_mm512_set1_epi8('\'')),
        FDollar(_mm512_set1_epi8(Dollar)),
        FNul(_mm512_setzero_si512()),
        FCR(_mm512_set1_epi8('\r')),
        FLF(_mm512_set1_epi8('\n')),
        FBlank(_mm512_set1_epi8(' ')) {}

  VOSTREL_AVX512 void Store(char* p, std::uint64_t where, char value) const {
    _mm512_mask_storeu_epi8(p, where, value == Dollar ? FDollar : FBlank);
  }
  VOSTREL_AVX512 TBlockMasks Classify(const char* p) const {
    const __m512i bytes = _mm512_loadu_si512(p);
    const auto is = [&](__m512i value) VOSTREL_AVX512 {
      return static_cast<std::uint64_t>(_mm512_cmpeq_epi8_mask(bytes, value));
    };
    const auto atMost = [](__m512i x, __m512i width) VOSTREL_AVX512 {
      return static_cast<std::uint64_t>(_mm512_cmple_epu8_mask(x, width));
    };
    const std::uint64_t digit = atMost(_mm512_sub_epi8(bytes, FZero), FDigitWidth);
    const __m512i fromA = _mm512_sub_epi8(_mm512_or_si512(bytes, FCaseBit), FLowA);
    TBlockMasks m;
    m.Ident = digit | atMost(fromA, FLetterWidth) | is(FUnderscore);
    m.Hex = digit | atMost(fromA, FHexLetterWidth);
    m.Zero = is(FZero);
    m.NonBreaking = is(FNonBreaking);
    m.Quote = is(FDoubleQuote) | is(FSingleQuote);
    m.Dollar = is(FDollar);
    m.Nul = is(FNul);
    m.CR = is(FCR);
    m.LF = is(FLF);
    return m;
  }

  __m512i FZero, FDigitWidth, FCaseBit, FLowA, FLetterWidth, FHexLetterWidth, FUnderscore,
      FNonBreaking, FDoubleQuote, FSingleQuote, FDollar, FNul, FCR, FLF, FBlank;
};
#undef VOSTREL_AVX512

// After each byte of x: the parity of the set bits up to it.
inline std::uint64_t PrefixParity(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

inline std::uint64_t Bit(bool value, int at) {
  return std::uint64_t{value} << at;
}

// Converts one block whose bytes p[0..BlockSize] are readable; false, with nothing touched, when
// the block needs the rules byte by byte (a NUL, or a $ outside quotes).
template <bool Lines, class TSimd>
__attribute__((always_inline)) inline bool ConvertBlock(const TSimd& simd, char* p,
                                                        const TBlockMasks& m, TLinesScan& scan) {
  if (Lines && m.Nul != 0) return false;
  const std::uint64_t breaks = Lines ? m.CR | m.LF : 0;

  // Inside quotes after each byte. A line break ends a quote left open.
  std::uint64_t quoted = PrefixParity(m.Quote) ^ (std::uint64_t{0} - scan.InQuote);
  for (std::uint64_t rest = breaks & quoted; rest != 0; rest = breaks & quoted)
    quoted ^= ~std::uint64_t{0} << __builtin_ctzll(rest);
  const std::uint64_t copied = m.Quote | (quoted << 1) | Bit(scan.InQuote, 0);
  if ((m.Dollar & ~copied) != 0) return false;

  // The bytes after which the token state is known: those outside quotes, and line breaks.
  const std::uint64_t steps = ~copied | breaks;
  const std::uint64_t tokenAfter = m.Ident & ~copied;
  const auto next = static_cast<unsigned char>(p[BlockSize]);
  const std::uint64_t hexAfter = (m.Hex >> 1) | Bit((Classes.Of[next] & ClassHex) != 0, 63);
  const std::uint64_t candidates = m.Zero & ~copied & hexAfter;
  const std::uint64_t known = (steps << 1) | 1;
  const std::uint64_t tokenBefore = (tokenAfter << 1) | Bit(scan.InToken, 0);
  std::uint64_t dollars = candidates & known & ~tokenBefore;
  // A 0 right after a closing quote: the state is the one after the last step before the quotes.
  for (std::uint64_t late = candidates & ~known; late != 0; late &= late - 1) {
    const int at = __builtin_ctzll(late);
    const std::uint64_t earlier = steps & ((std::uint64_t{1} << at) - 1);
    const bool inToken =
        earlier != 0 ? ((tokenAfter >> (63 - __builtin_clzll(earlier))) & 1) != 0 : scan.InToken;
    if (!inToken) dollars |= std::uint64_t{1} << at;
  }

  scan.Changed |= (dollars | m.NonBreaking) != 0;
  simd.Store(p, dollars, Dollar);
  if (m.NonBreaking != 0) simd.Store(p, m.NonBreaking, ' ');

  if constexpr (Lines) {
    const std::uint64_t pairedLF = (m.CR << 1) | Bit(scan.AfterCR, 0);
    const std::uint64_t pairedCR = (m.LF >> 1) | Bit(next == '\n', 63);
    scan.LoneBreak |= ((m.LF & ~pairedLF) | (m.CR & ~pairedCR)) != 0;
    scan.AfterCR = (m.CR >> 63) != 0;
  }
  if (steps != 0) scan.InToken = ((tokenAfter >> (63 - __builtin_clzll(steps))) & 1) != 0;
  scan.InQuote = (quoted >> 63) != 0;
  return true;
}

template <bool Lines, class TSimd>
__attribute__((always_inline)) inline char* ScanBlocks(char* begin, char* end, bool textEnds,
                                                       TLinesScan& state) {
  // A copy of its own: the rewritten bytes could alias the caller's, which would keep the scan
  // state in memory, stored and loaded again for every block.
  TLinesScan scan = state;
  const TSimd simd;
  char* p = begin;
  // A block needs the byte after it: inside the range, or *end when more text follows.
  while (end - p > BlockSize || (!textEnds && end - p == BlockSize)) {
    if (!ConvertBlock<Lines>(simd, p, simd.Classify(p), scan)) {
      for (char* const blockEnd = p + BlockSize; p != blockEnd; ++p) {
        if (Lines && *p == '\0') {
          state = scan;
          return p;
        }
        ScanByte<Lines>(p, static_cast<unsigned char>(p[1]), scan);
      }
      continue;
    }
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
    if (ConvertBlock<Lines>(simd, padded, simd.Classify(padded), padding)) {
      std::memcpy(p, padded, rest);
      state = padding;
      return end;
    }
  }
  state = scan;
  return p;
}

template <bool Lines>
__attribute__((flatten)) char* ScanBlocksSse2(char* begin, char* end, bool textEnds,
                                              TLinesScan& scan) {
  return ScanBlocks<Lines, TSse2>(begin, end, textEnds, scan);
}
template <bool Lines>
__attribute__((target("avx2"), flatten)) char* ScanBlocksAvx2(char* begin, char* end, bool textEnds,
                                                              TLinesScan& scan) {
  return ScanBlocks<Lines, TAvx2>(begin, end, textEnds, scan);
}
template <bool Lines>
__attribute__((target("avx512f,avx512bw"), flatten)) char* ScanBlocksAvx512(char* begin, char* end,
                                                                            bool textEnds,
                                                                            TLinesScan& scan) {
  return ScanBlocks<Lines, TAvx512>(begin, end, textEnds, scan);
}

#endif

TSimdLevel ProcessorSimdLevel() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw")) return TSimdLevel::Avx512;
  if (__builtin_cpu_supports("avx2")) return TSimdLevel::Avx2;
  return TSimdLevel::Sse2;
#else
  return TSimdLevel::None;
#endif
}

TSimdLevel CurrentSimdLevel = ProcessorSimdLevel();

// Whole blocks as far as they go, then the rest byte by byte. With many lines, stops at a NUL.
template <bool Lines>
char* ConvertRange(char* begin, char* end, bool textEnds, TLinesScan& scan) {
  char* p = begin;
#if defined(__x86_64__)
  switch (CurrentSimdLevel) {
    case TSimdLevel::Avx512:
      p = ScanBlocksAvx512<Lines>(begin, end, textEnds, scan);
      break;
    case TSimdLevel::Avx2:
      p = ScanBlocksAvx2<Lines>(begin, end, textEnds, scan);
      break;
    case TSimdLevel::Sse2:
      p = ScanBlocksSse2<Lines>(begin, end, textEnds, scan);
      break;
    case TSimdLevel::None:
      break;
  }
#endif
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

char* ConvertLinesInPlace(char* begin, char* end, bool textEnds, TLinesScan& scan) {
  return ConvertRange<true>(begin, end, textEnds, scan);
}

void ConvertLineInPlace(char* line, std::size_t size) {
  TLinesScan scan;
  ConvertRange<false>(line, line + size, true, scan);
}

TSimdLevel SimdLevel() {
  return CurrentSimdLevel;
}

void LimitSimdForTesting(TSimdLevel highest) {
  CurrentSimdLevel = std::min(ProcessorSimdLevel(), highest);
}
