// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Finding the next of a few byte values, sixteen bytes at a time where the processor allows.
// The conversion and the file form spend most of their time here, so it is kept branch-light.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ByteSearch {

// The first byte in [p, end) equal to one of Values, or end.
template <unsigned char... Values>
inline const char* FindAny(const char* p, const char* end) {
  static_assert(sizeof...(Values) > 0);
  if constexpr (sizeof...(Values) == 1) {
    if (p == end) return end;  // an empty view may have no buffer, which memchr must not get
    const void* hit = std::memchr(p, Values..., static_cast<std::size_t>(end - p));
    return hit ? static_cast<const char*>(hit) : end;
  } else {
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hits = (_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(Values))) | ...);
      const int mask = _mm_movemask_epi8(hits);
      if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
#endif
    for (; p != end; ++p) {
      const auto ch = static_cast<unsigned char>(*p);
      if (((ch == Values) || ...)) return p;
    }
    return end;
  }
}

template <unsigned char... Values>
inline char* FindAny(char* p, char* end) {
  return const_cast<char*>(FindAny<Values...>(static_cast<const char*>(p), end));
}

}  // namespace ByteSearch
