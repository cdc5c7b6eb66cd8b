// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The choice of the scans' instruction set: the processor's features as the kernel tells them in
// /proc/cpuinfo decide which sets are offered, and an unnarrowed scan runs the best of them.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/LineRewriter.h"
#include "vector/ScanWays.h"

#include <hwy/targets.h>

#if HWY_ARCH_X86_64
namespace {

// The feature flags of the first processor, as the kernel names them.
std::set<std::string> CpuinfoFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (!line.starts_with("flags")) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string flag; words >> flag;) flags.insert(flag);
    return flags;
  }
  return {};
}

}  // namespace
#endif

TEST(VectorTargetsTest, OffersASetExactlyWhenTheKernelListsAllItsFeatures) {
#if !HWY_ARCH_X86_64
  GTEST_SKIP() << "the table is of x86 features";
#else
  const std::set<std::string> flags = CpuinfoFlags();
#ifdef _WIN32
  // Wine shows the host's file; Windows itself has none.
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
#endif
  ASSERT_FALSE(flags.empty()) << "no flags in /proc/cpuinfo";
  // Each set needs its own features and those of the sets before it.
  const struct {
    TScanWay Way;
    std::vector<std::string> Features;
  } sets[] = {
      {HWY_SSSE3, {"sse", "sse2", "pni", "ssse3"}},
      {HWY_SSE4, {"sse4_1", "sse4_2", "pclmulqdq", "aes"}},
      {HWY_AVX2, {"avx", "avx2", "fma", "f16c", "bmi1", "bmi2", "abm"}},
      {HWY_AVX3, {"avx512f", "avx512dq", "avx512cd", "avx512bw", "avx512vl"}},
      {HWY_AVX3_DL,
       {"avx512vbmi", "avx512_vbmi2", "gfni", "vaes", "vpclmulqdq", "avx512_vnni", "avx512_bitalg",
        "avx512_vpopcntdq"}},
  };
  const std::int64_t offered = hwy::SupportedTargets();
  bool hasAll = true;
  for (const auto& set : sets) {
    for (const std::string& feature : set.Features) hasAll = hasAll && flags.contains(feature);
    EXPECT_EQ((offered & set.Way) != 0, hasAll) << ScanWayName(set.Way);
  }
#endif
}

TEST(VectorTargetsTest, AnUnnarrowedScanRunsTheBestWay) {
  UseBestScanWay();
  const std::vector<TScanWay>& ways = ScanWaysOfProcessor();
  ASSERT_GE(ways.size(), 2U) << "a vector way and the plain one";
  EXPECT_EQ(LinesScanWay(), ways.front()) << ScanWayName(LinesScanWay());
  for (const TScanWay way : ways) {
    if (way == ByteAtATime) continue;
    EXPECT_NE(hwy::SupportedTargets() & way, 0) << ScanWayName(way);
  }
}
