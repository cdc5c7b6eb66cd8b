// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A test run once for every way of scanning the processor offers, down to one byte at a time, so
// that each way is checked against the same cases.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "conversion/LineRewriter.h"
#include "vector/ScanWays.h"

class TEveryScanWay : public testing::TestWithParam<TScanWay> {
 protected:
  void SetUp() override {
    UseScanWayForTesting(GetParam());
    // A way the scans are not narrowed to would have its cases checked by another way.
    ASSERT_EQ(LinesScanWay(), GetParam()) << "the scans do not run " << ScanWayName(GetParam());
  }
  void TearDown() override { UseBestScanWay(); }
};

// Names each instance of such a test after its way.
inline std::string ScanWayTestName(const testing::TestParamInfo<TScanWay>& info) {
  return ScanWayName(info.param);
}
