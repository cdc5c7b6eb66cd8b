// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// What the block scans (the line rewriter's, the widening of line breaks) share: the block they
// take at a time and the stand-in for the byte after the last.
#pragma once

#include <cstddef>
#include <cstdint>

// A block scan classifies 64 bytes at once, one bit of a 64-bit mask for each byte.
inline constexpr std::ptrdiff_t BlockSize = 64;
static_assert(BlockSize == 8 * sizeof(std::uint64_t), "a block's masks are 64-bit words");

// In place of the byte after a range: the text ends there.
inline constexpr int NoNextByte = -1;
