// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A block's bytes as vectors and their comparisons as a block's mask, compiled for each of the
// processor's instruction sets: include it after hwy/highway.h in a file that foreach_target.h
// includes again for every set.

// Included once for each set: the guard flips with Highway's.
#if defined(VOSTREL_VECTOR_BLOCK_MASKS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VOSTREL_VECTOR_BLOCK_MASKS_INL_H_
#undef VOSTREL_VECTOR_BLOCK_MASKS_INL_H_
#else
#define VOSTREL_VECTOR_BLOCK_MASKS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>
#include <cstring>

#include "vector/ScanBlocks.h"

HWY_BEFORE_NAMESPACE();
namespace vostrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// As many bytes as a vector holds, up to a block.
using TBlockPart = hn::CappedTag<std::uint8_t, BlockSize>;
using TPartMask = hn::Mask<TBlockPart>;

// The lanes of hits as bits, from the lowest.
HWY_INLINE std::uint64_t Bits(TBlockPart d, TPartMask hits) {
  std::uint8_t bytes[sizeof(std::uint64_t)] = {};
  hn::StoreMaskBits(d, hits, bytes);
  std::uint64_t bits;
  std::memcpy(&bits, bytes, sizeof bits);
  return bits;
}

// The lanes of a part whose bits (from the lowest) are set.
HWY_INLINE TPartMask MaskOf(TBlockPart d, std::uint64_t bits) {
  std::uint8_t bytes[sizeof bits];
  std::memcpy(bytes, &bits, sizeof bits);
  return hn::LoadMaskBits(d, bytes);
}

// The bit of a block's last byte; the first byte's is bit 0.
constexpr int LastBit = BlockSize - 1;

// The mask of the one byte at, when value holds; none otherwise.
HWY_INLINE std::uint64_t Bit(bool value, int at) {
  return std::uint64_t{value} << at;
}

// Whether the block's last byte is in mask.
HWY_INLINE bool HasLast(std::uint64_t mask) {
  return (mask >> LastBit) != 0;
}

}  // namespace HWY_NAMESPACE
}  // namespace vostrel
HWY_AFTER_NAMESPACE();

#endif  // VOSTREL_VECTOR_BLOCK_MASKS_INL_H_
