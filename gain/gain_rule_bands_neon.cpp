// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the gain rule's per-band steps (gain_rule_bands.h): four
// bands at a time with the same integer steps per lane; the bands past the
// last multiple of four go through copies padded to four.
//
// Every step runs in the lanes, the target factor's square root too: the
// factor of an SNR s only changes between the curve's flat ends, so s is
// first clamped to [406, 1285], where the root's normalisation takes one of
// two fixed shifts (see targetFactorLanes). The logarithm's and the root's
// segments come from table lookups (neon::lookupSplit32, neon::lookup64),
// and the factor memory and the smoothing run on 16-bit lanes, where the Q15
// products floor exactly like the plain loop's 32-bit ones.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <array>
#include <cstddef>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"
#include "fixedpoint/logarithm.h"
#include "fixedpoint/power_of_ten.h"
#include "fixedpoint/square_root.h"
#include "gain/gain_kernels.h"
#include "gain/gain_rule_bands.h"
#include "gain/target_factor.h"

namespace tovra::gain {

using namespace tovra::fx;

namespace {

// The logarithm's segments for neon::lookupSplit32: the start L[i] and the
// rise L[i+1] - L[i] of segment i, packed (high, low) and as tables of
// their own.
alignas(16) constexpr std::array<uint32_t, 32> kLog2Packed = [] {
    std::array<uint32_t, 32> t{};
    for (size_t i = 0; i < 32; ++i)
        t[i] = (static_cast<uint32_t>(kLog2Points[i]) << 16) |
               static_cast<uint32_t>(kLog2Points[i + 1] - kLog2Points[i]);
    return t;
}();
alignas(16) constexpr std::array<uint16_t, 32> kLog2Start = [] {
    std::array<uint16_t, 32> t{};
    for (size_t i = 0; i < 32; ++i) t[i] = static_cast<uint16_t>(kLog2Points[i]);
    return t;
}();
alignas(16) constexpr std::array<uint16_t, 32> kLog2Rise = [] {
    std::array<uint16_t, 32> t{};
    for (size_t i = 0; i < 32; ++i) t[i] = static_cast<uint16_t>(kLog2Points[i + 1] - kLog2Points[i]);
    return t;
}();

// The square-root table as bytes for TBL, padded to 64: entry k at bytes
// 2k, 2k + 1.
struct SqrtBytes {
    alignas(16) uint8_t bytes[64];
};
constexpr SqrtBytes kSqrtBytes = [] {
    SqrtBytes t{};
    for (size_t k = 0; k < kSqrtTable.size(); ++k) {
        t.bytes[2 * k] = static_cast<uint8_t>(kSqrtTable[k] & 0xFF);
        t.bytes[2 * k + 1] = static_cast<uint8_t>(kSqrtTable[k] >> 8);
    }
    return t;
}();
static_assert(sizeof(kSqrtTable) <= 64 - 2, "entries k and k + 1 fit four TBL registers");

// Everything the band steps read but the bands: the tables and the frame.
// What the raw gains take from the frame. The two passes over the bands
// (the raw gains with the logarithm and the power of ten, then the factors
// and the smoothing with the root) each have one table to hold in registers.
struct LevelFrame {
    int32x4_t offset;  // gainFloor - dB15(256)
    int32x4_t slope;
    int32x4_t lowScale;
};

// low32((a * b) >> 15) per lane from the exact 64-bit products.
[[nodiscard]] inline int32x4_t mulShr15Low(int32x4_t a, int32x4_t b) noexcept {
    const int32x2_t lo = vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), 15);
    return neon::shrnHigh<15>(lo, neon::mullHigh(a, b));
}

// (a * c) >> 15 for a constant c < 2^15 where a * c may leave int32: the
// doubling high-half multiply by c * 2^16 floors exactly like the 64-bit
// product (it saturates only for two factors of -2^31).
[[nodiscard]] inline int32x4_t mulConstShr15(int32x4_t a, int32_t c) noexcept {
    return vqdmulhq_s32(a, vdupq_n_s32(c * 65536));
}

// dB15 of y in [256, 32255] less dB15(256), plus the frame's floor: CLS
// normalises y into [2^30, 2^31) (y > 0), bits 25..29 pick the segment, the
// exponent 30 - n goes above the Q15 fraction (below 2^15) by an insert, and
// 4 ((log2 * 24660) >> 15) is accumulated onto the offset.
[[nodiscard]] inline int32x4_t levelLanes(int32x4_t y, const LevelFrame &fr) noexcept {
    const int32x4_t n = vclsq_s32(y);
    const uint32x4_t xn = vreinterpretq_u32_s32(vshlq_s32(y, n));
    const uint32x4_t i = vandq_u32(vshrq_n_u32(xn, 25), vdupq_n_u32(31));
    const uint32x4_t a = vandq_u32(vshrq_n_u32(xn, 10), vdupq_n_u32(0x7FFF));
    const uint32x4x2_t seg = neon::lookupSplit32(
        neon::loadSplitTable32(kLog2Packed.data(), kLog2Start.data(), kLog2Rise.data()), i);
    const uint32x4_t fraction = vsraq_n_u32(seg.val[0], vmulq_u32(seg.val[1], a), 15);  // D a < 2^26
    const int32x4_t log2 = vsliq_n_s32(vreinterpretq_s32_u32(fraction), vsubq_s32(vdupq_n_s32(30), n), 15);
    return vmlaq_n_s32(fr.offset, mulConstShr15(log2, kTenLog10Of2Q13), 4);
}

// amplitudeOf per lane: 32767 from 0 dB up, otherwise exp10Q31's steps on
// the Q26 exponent and the upper half of the Q31 result. The rounded square
// (2 w^2 + 2^15) >> 16 is (w^2 + 2^14) >> 15, one rounding shift; the
// polynomial's doublings go into its coefficients (every step wraps as the
// plain one does); R >> (s + 16) is one shift, any count from 31 on giving 0
// for R > 0.
[[nodiscard]] inline int32x4_t amplitudeLanes(int32x4_t g) noexcept {
    // |g / 20| < 2^20, so the shift by 11 is exact (see amplitudeOf).
    const int32x4_t x = vshlq_n_s32(mulConstShr15(g, kOneTwentiethQ15), kDbToExp10Shift);
    const int32x4_t y = mulConstShr15(x, kLog2Of10Q13);  // Q24, fits (see exp10Q31)
    const int32x4_t z = vqshlq_n_s32(y, 2);              // -2^31 exactly when y < -2^29
    // w = 32 f - 32768 with f = (z >> 16) & 1023.
    const int32x4_t w = vsubq_s32(vandq_s32(vshrq_n_s32(z, 11), vdupq_n_s32(1023 << 5)), vdupq_n_s32(32768));
    const uint32x4_t sq = vrshrq_n_u32(vreinterpretq_u32_s32(vmulq_s32(w, w)), 15);
    const int32x4_t p = vreinterpretq_s32_u32(vminq_u32(sq, vdupq_n_u32(32767)));
    int32x4_t R = vmlaq_n_s32(vdupq_n_s32(kExp2Coef[2] * 65536), w, 2 * kExp2Coef[1]);
    R = vmlaq_n_s32(R, p, 2 * kExp2Coef[0]);
    // -(s + 16) = (e >> 10) - 15 with e = z >> 16.
    const int32x4_t raw = vshlq_s32(R, vsraq_n_s32(vdupq_n_s32(-15), z, 26));
    return vbslq_s32(neon::atLeastZero(g), vdupq_n_s32(kMax16), raw);
}

// targetFactorBySqrt per lane, for every SNR: the flat ends are the root's
// values at 406 and 1285, so s is clamped to [406, 1285] first. There x =
// 256 s lies in [2^16, 2^19): the root's mantissa t is s << 11 below 1024 (a
// norm of 14 or 13) and s << 9 from 1024 on (a norm of 12), and the root
// shifted by 9 more is y >> 15 or y >> 14. One TBL fetches table entries k
// and k + 1 as the two halves of each lane.
[[nodiscard]] inline int16x4_t targetFactorLanes(int16x4_t snr) noexcept {
    const int32x4_t s = vminq_s32(vmaxq_s32(vmovl_s16(snr), vdupq_n_s32(kSlowEndSnr)),
                                  vdupq_n_s32(kFastEndSnr));
    const int32x4_t high = vreinterpretq_s32_u32(vcgeq_s32(s, vdupq_n_s32(1024)));  // -1 or 0
    const uint32x4_t t = vreinterpretq_u32_s32(vshlq_s32(s, vaddq_s32(vdupq_n_s32(11), vaddq_s32(high, high))));
    // Byte indices 2k, 2k + 1, 2k + 2, 2k + 3 with k = (t >> 16) - 8, in each lane.
    const uint32x4_t index = vmlaq_n_u32(vdupq_n_u32(0x03020100u - 0x10101010u), vshrq_n_u32(t, 16), 0x02020202u);
    const uint32x4_t entries = vreinterpretq_u32_u8(neon::lookup64(neon::load4(kSqrtBytes.bytes), vreinterpretq_u8_u32(index)));
    const uint32x4_t lo = vandq_u32(entries, vdupq_n_u32(0xFFFF));
    const uint32x4_t slope = vsubq_u32(vshrq_n_u32(entries, 16), lo);
    const uint32x4_t y = vmlaq_u32(vshlq_n_u32(entries, 16), vandq_u32(t, vdupq_n_u32(0xFFFF)), slope);
    const int32x4_t r = vreinterpretq_s32_u32(vshlq_u32(y, vsubq_s32(vdupq_n_s32(-15), high)));
    // 32768 - clamp(r - knee, low, high).
    const int32x4_t d = vminq_s32(vmaxq_s32(r, vdupq_n_s32(kFactorKnee + kFactorLow)),
                                  vdupq_n_s32(kFactorKnee + kFactorHigh));
    return vmovn_s32(vsubq_s32(vdupq_n_s32(32768 + kFactorKnee), d));
}

// The raw gains of bands b..b+3; Low: some of them are below kLowBands.
template <bool Low>
[[nodiscard]] inline int16x4_t rawGain4(const int16_t *snr, int32_t b, const LevelFrame &fr) noexcept {
    const int16x4_t s16 = vld1_s16(snr);

    // Power ratio, Q9: p >> 7 capped in the high bands; in the low bands p
    // scaled twice, the saturating doubling, a flooring shift by 8 and
    // sat16. Then y = q - 512 from q = 768 on, 256 below.
    const int32x4_t p = vmull_s16(s16, s16);
    int32x4_t y;
    if constexpr (Low) {
        int32x4_t q = vminq_s32(vshrq_n_s32(p, 7), vdupq_n_s32(kMax16));
        const int32x4_t scaled = mulShr15Low(mulShr15Low(p, fr.lowScale), fr.lowScale);
        const int32x4_t low = vmovl_s16(vqmovn_s32(vshrq_n_s32(vqshlq_n_s32(scaled, 1), 8)));
        const int32x4_t lane = vaddq_s32(vdupq_n_s32(b), int32x4_t{0, 1, 2, 3});
        q = vbslq_s32(vcltq_s32(lane, vdupq_n_s32(kLowBands)), low, q);
        y = vmaxq_s32(vsubq_s32(q, vdupq_n_s32(512)), vdupq_n_s32(256));
    } else {
        // min(p >> 7, 32767) - 512 = min((p >> 7) - 512, 32255).
        y = vmaxq_s32(vminq_s32(vsraq_n_s32(vdupq_n_s32(-512), p, 7), vdupq_n_s32(kMax16 - 512)),
                      vdupq_n_s32(256));
    }

    const int32x4_t g = vmlsq_s32(levelLanes(y, fr), fr.slope, vld1q_s32(&kTiltWeight[b]));
    return vmovn_s32(amplitudeLanes(g));
}

// Factors and gains of four bands from their SNRs and raw gains.
inline void smooth4(const int16_t *snr, int16x4_t raw, bool firstFrame,
                    int16_t *factor, int16_t *gain) noexcept {
    // Factor memory: a lower target at once, else 0.33 target + 0.67 old
    // (each Q15 product floored, as SQDMULH does for factors above -32768,
    // the sum saturated).
    const int16x4_t target = targetFactorLanes(vld1_s16(snr));
    const int16x4_t old = vld1_s16(factor);
    const int16x4_t mixed =
        vqadd_s16(vqdmulh_n_s16(target, static_cast<int16_t>(kNewFactorWeight)),
                  vqdmulh_n_s16(old, static_cast<int16_t>(kOldFactorWeight)));
    const int16x4_t f = vbsl_s16(vclt_s16(target, old), target, mixed);
    vst1_s16(factor, f);

    if (firstFrame) {
        vst1_s16(gain, raw);
        return;
    }
    // f prev + (32767 - f) raw, each product floored: 32767 - f is 0..65535
    // as an unsigned 16-bit value and (32767 - f) raw < 2^31.
    const int32x4_t a = vshrq_n_s32(vmull_s16(f, vld1_s16(gain)), 15);
    const uint16x4_t rest = vreinterpret_u16_s16(vsub_s16(vdup_n_s16(kMax16), f));
    const uint32x4_t sum = vsraq_n_u32(vreinterpretq_u32_s32(a), vmull_u16(rest, vreinterpret_u16_s16(raw)), 15);
    vst1_s16(gain, vqmovn_s32(vreinterpretq_s32_u32(sum)));
}

// Bands b..b+3 whole, for n < 8 and the last bands: through copies padded
// to four (n <= 32 keeps the tilt weights in range; an SNR of 0 is as good
// as any).
inline void paddedBands(const int16_t *snr, int32_t b, int32_t n, const LevelFrame &fr,
                        bool firstFrame, int16_t *factor, int16_t *gain) noexcept {
    const int32_t rest = n - b < 4 ? n - b : 4;
    std::array<int16_t, 4> s4{}, f4{}, g4{};
    for (int32_t i = 0; i < rest; ++i) {
        s4[i] = snr[b + i];
        f4[i] = factor[b + i];
        g4[i] = gain[b + i];
    }
    const int16x4_t raw = b < kLowBands ? rawGain4<true>(s4.data(), b, fr) : rawGain4<false>(s4.data(), b, fr);
    smooth4(s4.data(), raw, firstFrame, f4.data(), g4.data());
    for (int32_t i = 0; i < rest; ++i) {
        factor[b + i] = f4[i];
        gain[b + i] = g4[i];
    }
}

}  // namespace

void gainRuleBandsNeon(const int16_t *snr, int32_t n, const GainRuleFrame &frame,
                       int16_t *factor, int16_t *gain) noexcept {
    static_assert(kLowBands > 4 && kLowBands <= 8, "bands 0..3 all low, 4..7 partly");
    const LevelFrame fr{vdupq_n_s32(frame.gainFloor - kDb15Of256), vdupq_n_s32(frame.slope),
                        vdupq_n_s32(frame.lowBandScale)};
    const int32_t whole = n >= 8 ? n & ~3 : 0;  // bands in whole vectors
    // The raw gains of the whole vectors, then their factors and gains.
    std::array<int16_t, 32> raw;
    if (whole > 0) {
        vst1_s16(&raw[0], rawGain4<true>(snr, 0, fr));
        vst1_s16(&raw[4], rawGain4<true>(snr + 4, 4, fr));
        for (int32_t b = 8; b < whole; b += 4) vst1_s16(&raw[b], rawGain4<false>(snr + b, b, fr));
    }
    for (int32_t b = 0; b < whole; b += 4)
        smooth4(snr + b, vld1_s16(&raw[b]), frame.firstFrame, factor + b, gain + b);
    for (int32_t b = whole; b < n; b += 4) paddedBands(snr, b, n, fr, frame.firstFrame, factor, gain);
}

}  // namespace tovra::gain

#endif  // ANR_SIMD_NEON
