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

#include <cstdint>

#include "fixedpoint/cpu_features.h"
#include "fixedpoint/simd.h"

namespace tovra::gain {

inline constexpr int32_t kDb15Of256 = 789132;  // 10 log10(256) in Q15 dB, rounded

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
