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

struct TCpuid {
  std::uint32_t A = 0, B = 0, C = 0, D = 0;
};

TCpuid Cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0) {
  TCpuid r;
  if (__get_cpuid_count(leaf, subleaf, &r.A, &r.B, &r.C, &r.D) == 0) return {};
  return r;
}

constexpr bool Has(std::uint32_t reg, int bit) {
  return (reg >> bit & 1U) != 0;
}

// The system's register saving (XCR0): which register files survive a context switch.
std::uint64_t SavedRegisterState() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::int64_t DetectTargets() {
  // Cpuid gives zeros for a leaf beyond the processor's last.
  const TCpuid basic = Cpuid(1);
  const TCpuid extended = Cpuid(7, 0);
  const TCpuid beyond = Cpuid(0x80000001U);

  const bool ssse3 = Has(basic.D, 25) && Has(basic.D, 26) && Has(basic.C, 0) && Has(basic.C, 9);
  const bool sse4 = ssse3 && Has(basic.C, 19) && Has(basic.C, 20) && Has(basic.C, 1) &&
                    Has(basic.C, 25);     // SSE4.1, SSE4.2, PCLMULQDQ, AES
  const bool osSaves = Has(basic.C, 27);  // OSXSAVE: XCR0 can be read
  const std::uint64_t saved = osSaves ? SavedRegisterState() : 0;
  const bool ymmSaved = (saved & 0x6) == 0x6;    // XMM and YMM state
  const bool zmmSaved = (saved & 0xE6) == 0xE6;  // and opmask, ZMM_Hi256, Hi16_ZMM
  const bool avx2 = sse4 && ymmSaved && Has(basic.C, 28) && Has(extended.B, 5) &&      // AVX, AVX2
                    Has(basic.C, 12) && Has(basic.C, 29) &&                            // FMA, F16C
                    Has(extended.B, 3) && Has(extended.B, 8) &&                        // BMI1, BMI2
                    Has(beyond.C, 5);                                                  // LZCNT
  const bool avx3 = avx2 && zmmSaved && Has(extended.B, 16) && Has(extended.B, 17) &&  // F, DQ
                    Has(extended.B, 28) && Has(extended.B, 30) && Has(extended.B, 31);  // CD BW VL
  const bool avx3dl = avx3 && Has(extended.C, 1) && Has(extended.C, 6) &&  // VBMI, VBMI2
                      Has(extended.C, 8) && Has(extended.C, 9) &&          // GFNI, VAES
                      Has(extended.C, 10) && Has(extended.C, 11) &&        // VPCLMULQDQ, VNNI
                      Has(extended.C, 12) && Has(extended.C, 14);          // BITALG, VPOPCNTDQ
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
