// The per-band part of the gain rule: from each band's Q8 SNR to its Q15
// gain and smoothing factor, once the frame's floor is known.
//
// gainRuleBandsPlain is the reference. On NEON gainRuleBandsNeon runs four
// bands at a time with the same integer steps per lane: the power ratio, the
// base-2 logarithm to Q15 dB, the tilt, the power of ten, the target factor
// (the square root only for the lanes between the curve's flat ends) and the
// factor memory. SSE2 has no signed 32 x 32 multiply and no per-lane shifts,
// which the logarithm and the power of ten need in every lane, so x86-64
// runs the plain loop, or on processors with AVX2 gainRuleBandsAvx2, the
// same steps eight bands at a time, chosen when the library is loaded
// (fixedpoint/cpu_features.h).
#pragma once

#include <array>
#include <cstdint>

#include "fixedpoint/cpu_features.h"
#include "fixedpoint/simd.h"

namespace tovra::gain {

inline constexpr int32_t kDb15Of256 = 789132;  // 10 log10(256) in Q15 dB, rounded

// The constants every version of the per-band steps uses.
inline constexpr int32_t kLowBands = 5;        // bands 0..4 take lowBandSnrScale
inline constexpr int32_t kTiltFirstBand = 19;  // the tilt is slope * (b - 18)^2
inline constexpr int32_t kOneTwentiethQ15 = 1638;
inline constexpr int16_t kDbToExp10Shift = 11;     // Q15 log10 -> Q26 exponent
inline constexpr int32_t kNewFactorWeight = 10813;  // 0.33
inline constexpr int32_t kOldFactorWeight = 21954;  // 0.67

// (b - 18)^2 from band 19 up, 0 below: the tilt's weight per band, 32 bands.
alignas(32) inline constexpr std::array<int32_t, 32> kTiltWeight = [] {
    std::array<int32_t, 32> t{};
    for (int32_t b = kTiltFirstBand; b < 32; ++b) t[b] = (b - 18) * (b - 18);
    return t;
}();
static_assert(kTiltWeight[18] == 0 && kTiltWeight[19] == 1 && kTiltWeight[29] == 121);

struct GainRuleFrame {
    int32_t gainFloor;     // Q15 dB, -2.3e6 .. 12: the frame's floor from the noise energy
    int32_t slope;         // highBandAttenSlope: Q15 dB per (b - 18)^2 from band 19 up
    int16_t lowBandScale;  // Q15 weight of the SNR of bands 0..4, applied twice
    bool firstFrame;       // the gains are taken as computed, without smoothing
};

// For b < n (n <= 32): factor[b] becomes the band's new smoothing factor and
// gain[b] the new Q15 gain, both read as the previous frame's values.
void gainRuleBandsPlain(const int16_t *snr, int32_t n, const GainRuleFrame &frame,
                        int16_t *factor, int16_t *gain) noexcept;

#if defined(ANR_SIMD_NEON)
void gainRuleBandsNeon(const int16_t *snr, int32_t n, const GainRuleFrame &frame,
                       int16_t *factor, int16_t *gain) noexcept;
#endif

#if defined(TOVRA_X86_WIDER)
void gainRuleBandsAvx2(const int16_t *snr, int32_t n, const GainRuleFrame &frame,
                       int16_t *factor, int16_t *gain) noexcept;
// The version for this processor: the AVX2 one or the plain loop.
void gainRuleBandsX86(const int16_t *snr, int32_t n, const GainRuleFrame &frame,
                      int16_t *factor, int16_t *gain) noexcept;
// targetFactorBySqrt compiled for baseline x86-64, for the AVX2 version's
// bands between the curve's flat ends.
[[nodiscard]] int16_t targetFactorRoot(int16_t s) noexcept;
#endif

inline void gainRuleBands(const int16_t *snr, int32_t n, const GainRuleFrame &frame,
                          int16_t *factor, int16_t *gain) noexcept {
#if defined(ANR_SIMD_NEON)
    gainRuleBandsNeon(snr, n, frame, factor, gain);
#elif defined(TOVRA_X86_WIDER)
    gainRuleBandsX86(snr, n, frame, factor, gain);
#else
    gainRuleBandsPlain(snr, n, frame, factor, gain);
#endif
}

}  // namespace tovra::gain
