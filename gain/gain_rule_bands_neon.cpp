// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the gain rule's per-band steps (gain_rule_bands.h): four
// bands at a time with the same integer steps per lane, the bands past the
// last multiple of four one by one.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"
#include "fixedpoint/logarithm.h"
#include "fixedpoint/power_of_ten.h"
#include "gain/gain_kernels.h"
#include "gain/gain_rule_bands.h"
#include "gain/target_factor.h"

namespace tovra::gain {

using namespace tovra::fx;

namespace {

// low32((a * b) >> 15) per lane from the exact 64-bit products.
[[nodiscard]] inline int32x4_t mulShr15Low(int32x4_t a, int32x4_t b) noexcept {
    const int32x2_t lo = vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), 15);
    return neon::shrnHigh<15>(lo, neon::mullHigh(a, b));
}

// sat16 per lane, widened back to 32 bits.
[[nodiscard]] inline int32x4_t sat16Lanes(int32x4_t v) noexcept { return vmovl_s16(vqmovn_s32(v)); }

// (a * c) >> 15 for a constant c < 2^15 where a * c may leave int32: the
// doubling high-half multiply by c * 2^16 floors exactly like the 64-bit
// product (it saturates only for two factors of -2^31).
[[nodiscard]] inline int32x4_t mulConstShr15(int32x4_t a, int32_t c) noexcept {
    return vqdmulhq_s32(a, vdupq_n_s32(c * 65536));
}

// dB15 of y in [1, 2^31): log2Split per lane (one table load per lane for
// the segment's start and fall), then 4 * ((log2 * 24660) >> 15).
[[nodiscard]] inline int32x4_t db15Lanes(int32x4_t y) noexcept {
    const int32x4_t lz = vclzq_s32(y);
    const uint32x4_t xn = vshlq_u32(vreinterpretq_u32_s32(y), vsubq_s32(lz, vdupq_n_s32(1)));
    const uint32x4_t idx = vsubq_u32(vshrq_n_u32(xn, 25), vdupq_n_u32(32));
    int32x4_t entry = vdupq_n_s32(0);
    entry = vld1q_lane_s32(&kLog2Tab[vgetq_lane_u32(idx, 0)], entry, 0);
    entry = vld1q_lane_s32(&kLog2Tab[vgetq_lane_u32(idx, 1)], entry, 1);
    entry = vld1q_lane_s32(&kLog2Tab[vgetq_lane_u32(idx, 2)], entry, 2);
    entry = vld1q_lane_s32(&kLog2Tab[vgetq_lane_u32(idx, 3)], entry, 3);
    // High half L[i], low half L[i] - L[i+1] as int16: the rise is its negation.
    const int32x4_t start = vshrq_n_s32(entry, 16);
    const int32x4_t rise = vnegq_s32(vshrq_n_s32(vshlq_n_s32(entry, 16), 16));
    const int32x4_t a = vreinterpretq_s32_u32(vandq_u32(vshrq_n_u32(xn, 10), vdupq_n_u32(0x7FFF)));
    const int32x4_t fraction = vaddq_s32(start, vshrq_n_s32(vmulq_s32(rise, a), 15));
    // (30 - n) * 32768 with n = lz - 1.
    const int32x4_t log2 = vaddq_s32(vshlq_n_s32(vsubq_s32(vdupq_n_s32(31), lz), 15), fraction);
    return vshlq_n_s32(mulConstShr15(log2, kTenLog10Of2Q13), 2);
}

// amplitudeOf per lane: 32767 from 0 dB up, otherwise exp10Q31's steps on
// the Q26 exponent and the upper half of the Q31 result.
[[nodiscard]] inline int32x4_t amplitudeLanes(int32x4_t g) noexcept {
    // |g / 20| < 2^20, so the shift by 11 is exact (see amplitudeOf).
    const int32x4_t x = vshlq_n_s32(mulConstShr15(g, kOneTwentiethQ15), kDbToExp10Shift);
    const int32x4_t y = mulConstShr15(x, kLog2Of10Q13);  // Q24, fits (see exp10Q31)
    const int32x4_t z = vqshlq_n_s32(y, 2);              // -2^31 exactly when y < -2^29
    const int32x4_t e = vshrq_n_s32(z, 16);              // Q10
    const int32x4_t f = vandq_s32(e, vdupq_n_s32(1023));
    const int32x4_t w = vsubq_s32(vshlq_n_s32(f, 5), vdupq_n_s32(32768));
    const uint32x4_t ww = vreinterpretq_u32_s32(vmulq_s32(w, w));
    const uint32x4_t sq = vshrq_n_u32(vaddq_u32(vshlq_n_u32(ww, 1), vdupq_n_u32(32768)), 16);
    const int32x4_t p = vreinterpretq_s32_u32(vminq_u32(sq, vdupq_n_u32(32767)));
    int32x4_t acc = vmulq_n_s32(w, kExp2Coef[1]);
    acc = vmlaq_n_s32(acc, p, kExp2Coef[0]);
    const int32x4_t R = vaddq_s32(vdupq_n_s32(kExp2Coef[2] * 65536), vshlq_n_s32(acc, 1));
    // R >> (-(e >> 10) - 1): a right shift by 0..31, as a negative count.
    const int32x4_t v = vshlq_s32(R, vaddq_s32(vshrq_n_s32(e, 10), vdupq_n_s32(1)));
    const int32x4_t raw = vshrq_n_s32(v, 16);
    return vbslq_s32(neon::atLeastZero(g), vdupq_n_s32(kMax16), raw);
}

// Bands b..b+3.
inline void gainRule4(const int16_t *snr, int32_t b, const GainRuleFrame &frame,
                      int16_t *factor, int16_t *gain) noexcept {
    const int32x4_t s = vmovl_s16(vld1_s16(snr + b));

    // Power ratio, Q9: p >> 7 capped in the high bands; in the low bands p
    // scaled twice, the saturating doubling, a flooring shift by 8 and sat16.
    const int32x4_t p = vmulq_s32(s, s);
    int32x4_t q = vminq_s32(vshrq_n_s32(p, 7), vdupq_n_s32(kMax16));
    if (b < kLowBands) {
        const int32x4_t w = vdupq_n_s32(frame.lowBandScale);
        const int32x4_t scaled = mulShr15Low(mulShr15Low(p, w), w);
        const int32x4_t low = sat16Lanes(vshrq_n_s32(vqshlq_n_s32(scaled, 1), 8));
        const int32x4_t lane = vaddq_s32(vdupq_n_s32(b), int32x4_t{0, 1, 2, 3});
        q = vbslq_s32(vcltq_s32(lane, vdupq_n_s32(kLowBands)), low, q);
    }
    // y = q - 512 from q = 768 on, 256 below.
    const int32x4_t y = vmaxq_s32(vsubq_s32(q, vdupq_n_s32(512)), vdupq_n_s32(256));

    int32x4_t g = vaddq_s32(vsubq_s32(db15Lanes(y), vdupq_n_s32(kDb15Of256)),
                            vdupq_n_s32(frame.gainFloor));
    g = vmlsq_s32(g, vdupq_n_s32(frame.slope), vld1q_s32(&kTiltWeight[b]));
    const int32x4_t raw = amplitudeLanes(g);

    // Target factor: the flat ends per lane, the root for lanes between.
    int32x4_t target = vbslq_s32(vcleq_s32(s, vdupq_n_s32(kSlowEndSnr)),
                                 vdupq_n_s32(32768 - kFactorLow), vdupq_n_s32(32768 - kFactorHigh));
    const uint32x4_t between = vandq_u32(vcgtq_s32(s, vdupq_n_s32(kSlowEndSnr)),
                                         vcltq_s32(s, vdupq_n_s32(kFastEndSnr)));
    if (neon::maxAcross(between) != 0) {
        std::array<int32_t, 4> t;
        vst1q_s32(t.data(), target);
        for (int i = 0; i < 4; ++i) {
            const int16_t si = snr[b + i];
            if (si > kSlowEndSnr && si < kFastEndSnr) t[i] = targetFactorBySqrt(si);
        }
        target = vld1q_s32(t.data());
    }

    // Factor memory: a lower target at once, else 0.33 target + 0.67 old.
    const int32x4_t old = vmovl_s16(vld1_s16(factor + b));
    const int32x4_t mixed = sat16Lanes(vaddq_s32(vshrq_n_s32(vmulq_n_s32(target, kNewFactorWeight), 15),
                                                 vshrq_n_s32(vmulq_n_s32(old, kOldFactorWeight), 15)));
    const int32x4_t f = vbslq_s32(vcltq_s32(target, old), target, mixed);
    vst1_s16(factor + b, vmovn_s32(f));

    if (frame.firstFrame) {
        vst1_s16(gain + b, vmovn_s32(raw));
        return;
    }
    // f prev + (32767 - f) raw, each product floored: (32767 - f) raw < 2^31.
    const int32x4_t prev = vmovl_s16(vld1_s16(gain + b));
    const int32x4_t a = vshrq_n_s32(vmulq_s32(f, prev), 15);
    const int32x4_t c = vshrq_n_s32(vmulq_s32(vsubq_s32(vdupq_n_s32(kMax16), f), raw), 15);
    vst1_s16(gain + b, vqmovn_s32(vaddq_s32(a, c)));
}

}  // namespace

void gainRuleBandsNeon(const int16_t *snr, int32_t n, const GainRuleFrame &frame,
                       int16_t *factor, int16_t *gain) noexcept {
    int32_t b = 0;
    for (; b + 4 <= n; b += 4) gainRule4(snr, b, frame, factor, gain);
    for (; b < n; ++b) {
        const int16_t s = snr[b];
        const int32_t q = powerRatioQ9(s, b < kLowBands, frame.lowBandScale);
        int32_t g = (db15(q >= 768 ? q - 512 : 256) - kDb15Of256) + frame.gainFloor;
        if (b >= kTiltFirstBand) g -= frame.slope * kTiltWeight[b];
        const int16_t raw = amplitudeOf(g);
        const int16_t f = nextFactor(targetFactorOf(s), factor[b]);
        factor[b] = f;
        gain[b] = frame.firstFrame ? raw : smoothedGain(f, gain[b], raw);
    }
}

}  // namespace tovra::gain

#endif  // ANR_SIMD_NEON
