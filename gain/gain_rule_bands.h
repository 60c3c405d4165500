/* SPDX-License-Identifier: BSD-3-Clause */
// The per-band part of the gain rule: from each band's Q8 SNR to its Q15
// gain and smoothing factor, once the frame's floor is known.
//
// gainRuleBandsPlain is the reference. On NEON gainRuleBandsNeon runs four
// bands at a time with the same integer steps per lane: the power ratio, the
// base-2 logarithm to Q15 dB, the tilt, the power of ten, the target factor
// (the square root in every lane, of the SNR clamped to the curve's flat
// ends) and the factor memory. SSE2 has no signed 32 x 32 multiply and no per-lane shifts,
// which the logarithm and the power of ten need in every lane, so x86-64
// runs the plain loop, or on processors with AVX2 gainRuleBandsAvx2, the
// same steps eight bands at a time, chosen when the library is loaded
// (gain/gain_dispatch.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"
#include "fixedpoint/logarithm.h"
#include "fixedpoint/power_of_ten.h"
#include "fixedpoint/simd.h"
#include "gain/target_factor.h"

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
// (the kernel gainRuleBands, gain/gain_kernels.h).

// The per-band steps every version takes for a single band.
using namespace tovra::fx;

// Power ratio of one band in Q9, capped at 32767 (64): the Q8 SNR squared
// (Q16), scaled twice by w/32768 in the low bands, then Q16 -> Q9 with a
// saturating doubling first (s = -32768 squares to 2^30).
[[nodiscard]] inline int16_t powerRatioQ9(int16_t s, bool lowBand, int16_t w) noexcept {
    const int32_t p = int32_t{s} * s;  // Q16, 0..2^30
    if (lowBand) {
        // The scale may be negative: the saturating doubling, a flooring shift by 8.
        const int32_t scaled = mulShr32(mulShr32(p, w, 15), w, 15);
        return sat16(sat32(int64_t{scaled} * 2) >> 8);
    }
    // p >= 0: (2 p) >> 8 is p >> 7, and at p = 2^30 both ends are capped at 32767.
    const int32_t q = p >> 7;
    return static_cast<int16_t>(q < kMax16 ? q : kMax16);
}

// Amplitude gain in Q15 of a level G in Q15 dB: 32767 from 0 dB up, otherwise
// the upper half of 10^(G/20) in Q31. G / 20 is Q15 log10; the 64-bit product
// matters, as G reaches about -4.8e6 with the steepest tilt. Shifted by 11 to
// the Q26 exponent it stays below 2^31 in magnitude: |G / 20| < 2^20.
[[nodiscard]] inline int16_t amplitudeOf(int32_t gDb) noexcept {
    if (gDb >= 0) return kMax16;
    const int32_t log10Q26 = lShl(mulShr32(gDb, kOneTwentiethQ15, 15), kDbToExp10Shift);
    return static_cast<int16_t>(exp10Q31(log10Q26) >> 16);  // Q31 >= 0 -> Q15
}

// Factor memory: a lower target is taken at once, otherwise 0.33 of the
// target and 0.67 of the old factor, each Q15 product floored (so an equal
// target can come out up to two units lower).
[[nodiscard]] inline int16_t nextFactor(int16_t target, int16_t old) noexcept {
    if (target < old) return target;
    return sat16(int64_t{mulShr32(target, kNewFactorWeight, 15)} +
                 mulShr32(old, kOldFactorWeight, 15));
}

// f * previous + (32767 - f) * raw, each Q15 product floored, saturated.
[[nodiscard]] inline int16_t smoothedGain(int16_t f, int16_t previous, int16_t raw) noexcept {
    return sat16(int64_t{mulShr32(f, previous, 15)} + mulShr32(kMax16 - int32_t{f}, raw, 15));
}

}  // namespace tovra::gain
