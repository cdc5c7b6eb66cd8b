// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Which of Highway's instruction sets this processor runs: the three functions the dispatch in
// Highway's headers calls, answered here instead of by its shared library. Loading that library
// costs every process about 6 ms (it calibrates a benchmark timer as it loads), more than the
// whole conversion of a small file, and a tree converted one process per file pays it each time.
//
// A set is reported only when the processor has every feature the compiler may use for it (the
// features Highway compiles that set's code with) and the system saves the registers it needs.
// Asking for more than needed only costs speed; asking for less could crash, so when in doubt a
// feature is required.
#include <hwy/targets.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>

#if HWY_ARCH_X86
#include <cpuid.h>
#elif HWY_ARCH_ARM_A64
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

std::atomic<std::int64_t> TargetsForTest{0};
constinit hwy::ChosenTarget Chosen;

// Code the build always has: the portable fallbacks.
constexpr std::int64_t Fallbacks = HWY_EMU128 | HWY_SCALAR;

#if HWY_ARCH_X86

// The CPUID leaves that report the features the sets need.
enum class TLeaf : std::uint32_t {
  Features = 1,                     // the processor's basic features
  ExtendedFeatures = 7,             // sub-leaf 0: the structured extended features
  ExtendedProcessor = 0x80000001U,  // the features of the processor's extended functions
};

struct TCpuid {
  std::uint32_t A = 0, B = 0, C = 0, D = 0;
};

// Zeros for a leaf beyond the processor's last.
TCpuid Cpuid(TLeaf leaf) {
  TCpuid r;
  if (__get_cpuid_count(static_cast<std::uint32_t>(leaf), 0, &r.A, &r.B, &r.C, &r.D) == 0)
    return {};
  return r;
}

// A feature: the leaf and the register that report it, and its bit there.
struct TFeature {
  TLeaf Leaf;
  std::uint32_t TCpuid::*Register;
  int Bit;
};

constexpr TFeature SSE{TLeaf::Features, &TCpuid::D, 25};
constexpr TFeature SSE2{TLeaf::Features, &TCpuid::D, 26};
constexpr TFeature SSE3{TLeaf::Features, &TCpuid::C, 0};
constexpr TFeature PCLMULQDQ{TLeaf::Features, &TCpuid::C, 1};
constexpr TFeature SSSE3{TLeaf::Features, &TCpuid::C, 9};
constexpr TFeature FMA{TLeaf::Features, &TCpuid::C, 12};
constexpr TFeature SSE41{TLeaf::Features, &TCpuid::C, 19};
constexpr TFeature SSE42{TLeaf::Features, &TCpuid::C, 20};
constexpr TFeature AES{TLeaf::Features, &TCpuid::C, 25};
// The system's register saving (XCR0) can be read.
constexpr TFeature OSXSAVE{TLeaf::Features, &TCpuid::C, 27};
constexpr TFeature AVX{TLeaf::Features, &TCpuid::C, 28};
constexpr TFeature F16C{TLeaf::Features, &TCpuid::C, 29};

constexpr TFeature BMI1{TLeaf::ExtendedFeatures, &TCpuid::B, 3};
constexpr TFeature AVX2{TLeaf::ExtendedFeatures, &TCpuid::B, 5};
constexpr TFeature BMI2{TLeaf::ExtendedFeatures, &TCpuid::B, 8};
constexpr TFeature AVX512F{TLeaf::ExtendedFeatures, &TCpuid::B, 16};
constexpr TFeature AVX512DQ{TLeaf::ExtendedFeatures, &TCpuid::B, 17};
constexpr TFeature AVX512CD{TLeaf::ExtendedFeatures, &TCpuid::B, 28};
constexpr TFeature AVX512BW{TLeaf::ExtendedFeatures, &TCpuid::B, 30};
constexpr TFeature AVX512VL{TLeaf::ExtendedFeatures, &TCpuid::B, 31};
constexpr TFeature AVX512VBMI{TLeaf::ExtendedFeatures, &TCpuid::C, 1};
constexpr TFeature AVX512VBMI2{TLeaf::ExtendedFeatures, &TCpuid::C, 6};
constexpr TFeature GFNI{TLeaf::ExtendedFeatures, &TCpuid::C, 8};
constexpr TFeature VAES{TLeaf::ExtendedFeatures, &TCpuid::C, 9};
constexpr TFeature VPCLMULQDQ{TLeaf::ExtendedFeatures, &TCpuid::C, 10};
constexpr TFeature AVX512VNNI{TLeaf::ExtendedFeatures, &TCpuid::C, 11};
constexpr TFeature AVX512BITALG{TLeaf::ExtendedFeatures, &TCpuid::C, 12};
constexpr TFeature AVX512VPOPCNTDQ{TLeaf::ExtendedFeatures, &TCpuid::C, 14};

constexpr TFeature LZCNT{TLeaf::ExtendedProcessor, &TCpuid::C, 5};

// The leaves, read once.
class TProcessor {
 public:
  bool Has(const TFeature& feature) const {
    const TCpuid& leaf = feature.Leaf == TLeaf::Features           ? FFeatures
                         : feature.Leaf == TLeaf::ExtendedFeatures ? FExtendedFeatures
                                                                   : FExtendedProcessor;
    return (leaf.*feature.Register >> feature.Bit & 1U) != 0;
  }
  bool HasAll(std::initializer_list<TFeature> features) const {
    for (const TFeature& feature : features)
      if (!Has(feature)) return false;
    return true;
  }

 private:
  TCpuid FFeatures = Cpuid(TLeaf::Features);
  TCpuid FExtendedFeatures = Cpuid(TLeaf::ExtendedFeatures);
  TCpuid FExtendedProcessor = Cpuid(TLeaf::ExtendedProcessor);
};

// The register files in the system's register saving (XCR0): those that survive a context switch.
constexpr std::uint64_t SavesXMM = 1U << 1, SavesYMM = 1U << 2, SavesOpmask = 1U << 5,
                        SavesZMMHi256 = 1U << 6, SavesHi16ZMM = 1U << 7;
constexpr std::uint64_t SavesYMMState = SavesXMM | SavesYMM;
constexpr std::uint64_t SavesZMMState = SavesYMMState | SavesOpmask | SavesZMMHi256 | SavesHi16ZMM;

std::uint64_t SavedRegisterState() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::int64_t DetectTargets() {
  const TProcessor cpu;
  const std::uint64_t saved = cpu.Has(OSXSAVE) ? SavedRegisterState() : 0;
  const bool ymmSaved = (saved & SavesYMMState) == SavesYMMState;
  const bool zmmSaved = (saved & SavesZMMState) == SavesZMMState;

  const bool ssse3 = cpu.HasAll({SSE, SSE2, SSE3, SSSE3});
  const bool sse4 = ssse3 && cpu.HasAll({SSE41, SSE42, PCLMULQDQ, AES});
  const bool avx2 = sse4 && ymmSaved && cpu.HasAll({AVX, AVX2, FMA, F16C, BMI1, BMI2, LZCNT});
  const bool avx3 =
      avx2 && zmmSaved && cpu.HasAll({AVX512F, AVX512DQ, AVX512CD, AVX512BW, AVX512VL});
  const bool avx3dl = avx3 && cpu.HasAll({AVX512VBMI, AVX512VBMI2, GFNI, VAES, VPCLMULQDQ,
                                          AVX512VNNI, AVX512BITALG, AVX512VPOPCNTDQ});
  std::int64_t targets = 0;
  if (ssse3) targets |= HWY_SSSE3;
  if (sse4) targets |= HWY_SSE4;
  if (avx2) targets |= HWY_AVX2;
  if (avx3) targets |= HWY_AVX3;
  if (avx3dl) targets |= HWY_AVX3_DL;
  return targets;
}

#elif HWY_ARCH_ARM_A64

std::int64_t DetectTargets() {
  const unsigned long caps = ::getauxval(AT_HWCAP);    // NOLINT(google-runtime-int): its type
  const unsigned long caps2 = ::getauxval(AT_HWCAP2);  // NOLINT(google-runtime-int)
  std::int64_t targets = 0;
  // Highway's NEON code is built with the crypto extension.
  if ((caps & HWCAP_AES) != 0 && (caps & HWCAP_PMULL) != 0) targets |= HWY_NEON;
  if ((caps & HWCAP_SVE) != 0) targets |= HWY_SVE;
    // SVE2 code is built with its AES instructions. The sets for one vector length only (SVE_256,
    // SVE2_128) are never reported: the general ones serve every length.
#ifdef HWCAP2_SVE2
  if ((caps & HWCAP_SVE) != 0 && (caps2 & HWCAP2_SVE2) != 0 && (caps2 & HWCAP2_SVEAES) != 0)
    targets |= HWY_SVE2;
#else
  (void)caps2;
#endif
  return targets;
}

#else

// Elsewhere only what the compiler was told the processor has.
std::int64_t DetectTargets() {
  return HWY_ENABLED_BASELINE;
}

#endif

}  // namespace

namespace hwy {

int64_t SupportedTargets() {
  const std::int64_t forTest = TargetsForTest.load();
  if (forTest != 0) return forTest;
  static const std::int64_t Detected = DetectTargets() | Fallbacks;
  return Detected;
}

void SetSupportedTargetsForTest(int64_t targets) {
  TargetsForTest.store(targets);
  Chosen.DeInit();  // the next dispatch chooses again
}

ChosenTarget& GetChosenTarget() {
  return Chosen;
}

}  // namespace hwy
