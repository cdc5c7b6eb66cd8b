// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "vector/ScanWays.h"

#include <hwy/targets.h>

namespace {

bool VectorScans = true;

}  // namespace

const std::vector<TScanWay>& ScanWaysOfProcessor() {
  // Taken once, before any test narrows the targets Highway reports.
  static const std::vector<TScanWay> Ways = [] {
    std::vector<TScanWay> ways = hwy::SupportedAndGeneratedTargets();
    ways.push_back(ByteAtATime);
    return ways;
  }();
  return Ways;
}

std::string ScanWayName(TScanWay way) {
  return way == ByteAtATime ? "ByteAtATime" : hwy::TargetName(way);
}

void UseScanWayForTesting(TScanWay way) {
  ScanWaysOfProcessor();
  VectorScans = way != ByteAtATime;
  hwy::SetSupportedTargetsForTest(way);
}

void UseBestScanWay() {
  VectorScans = true;
  hwy::SetSupportedTargetsForTest(0);
}

bool VectorScansAllowed() {
  return VectorScans;
}
