// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The ways the fast scans (the line rewriter's blocks, the widening of line breaks) can run: one
// for each instruction set the build holds code for and the processor has, the best of which is
// chosen at run time, and one byte at a time, the plain rules that every other way must agree with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A Highway target bit (HWY_AVX2, HWY_NEON, HWY_EMU128...), or ByteAtATime.
using TScanWay = std::int64_t;
inline constexpr TScanWay ByteAtATime = 0;

// Every way this build can run on this processor, best first, ByteAtATime last.
const std::vector<TScanWay>& ScanWaysOfProcessor();
std::string ScanWayName(TScanWay way);

// Narrows every scan to one way, so that a test can check each; UseBestScanWay undoes it.
void UseScanWayForTesting(TScanWay way);
void UseBestScanWay();

// False while the scans are narrowed to one byte at a time.
bool VectorScansAllowed();
