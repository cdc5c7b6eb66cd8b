// A test run once for every way of scanning the processor offers, down to one byte at a time, so
// that each way is checked against the same cases.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vector/ScanWays.h"

class TEveryScanWay : public testing::TestWithParam<TScanWay> {
 protected:
  void SetUp() override { UseScanWayForTesting(GetParam()); }
  void TearDown() override { UseBestScanWay(); }
};

// Names each instance of such a test after its way.
inline std::string ScanWayTestName(const testing::TestParamInfo<TScanWay>& info) {
  return ScanWayName(info.param);
}
