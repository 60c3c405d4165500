// SPDX-License-Identifier: BSD-3-Clause
// NEON versions of the stable-tone detector's peak shapes (the driver of
// tone_shape_lanes.h over NEON's segment shape and fill, with the rho^2 of
// four segments at a time) and of the time smoothing of their correlations.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <cstddef>

#include "detect/tone_shape_lanes.h"

namespace tovra::detect {
namespace {

// Shapes of count bins (1..63) starting at L, P and dev, which are readable
// and writable for count rounded up to a multiple of 8.
SegmentSums segmentShapeNeon(const int16_t *L, const int16_t *P, int16_t La, int32_t g,
                             int32_t count, int16_t *dev) noexcept {
    const int16x8_t la = vdupq_n_s16(La);
    const int32x4_t gv = vdupq_n_s32(g);
    const int16x8_t lane = {0, 1, 2, 3, 4, 5, 6, 7};
    int32x4_t jLo = {0, 1, 2, 3};
    int32x4_t jHi = {4, 5, 6, 7};
    int32x4_t dd = vdupq_n_s32(0);
    int64x2_t dp = vdupq_n_s64(0);
    int64x2_t pp = vdupq_n_s64(0);
    for (int32_t j = 0; j < count; j += 8) {
        const int16x8_t live = vreinterpretq_s16_u16(vcltq_s16(lane, vdupq_n_s16(static_cast<int16_t>(count - j))));
        const int16x8_t rise = vsubq_s16(vld1q_s16(L + j), la);  // wrapping, as the int16 cast
        // g j fits in 32 bits in the live lanes (j < count <= 63).
        const int32x4_t xLo = vsubq_s32(vmovl_s16(vget_low_s16(rise)), vshrq_n_s32(vmulq_s32(gv, jLo), 16));
        const int32x4_t xHi = vsubq_s32(neon::movlHigh(rise), vshrq_n_s32(vmulq_s32(gv, jHi), 16));
        // x within (-2^16, 2^16): x >> 3 fits in 16 bits.
        const int16x8_t d = vandq_s16(
            vcombine_s16(vmovn_s32(vshrq_n_s32(xLo, 3)), vmovn_s32(vshrq_n_s32(xHi, 3))), live);
        const int16x8_t p = vandq_s16(vld1q_s16(P + j), live);
        vst1q_s16(dev + j, d);
        dd = vmlal_s16(dd, vget_low_s16(d), vget_low_s16(d));
        dd = neon::mlalHigh(dd, d, d);
        dp = vpadalq_s32(dp, vmull_s16(vget_low_s16(d), vget_low_s16(p)));
        dp = vpadalq_s32(dp, neon::mullHigh(d, p));
        pp = vpadalq_s32(pp, vmull_s16(vget_low_s16(p), vget_low_s16(p)));
        pp = vpadalq_s32(pp, neon::mullHigh(p, p));
        jLo = vaddq_s32(jLo, vdupq_n_s32(8));
        jHi = vaddq_s32(jHi, vdupq_n_s32(8));
    }
    return {neon::addLongAcross(dd), neon::addAcross(pp), neon::addAcross(dp)};
}

// rho2 into count bins from corr (writable for count rounded up to 8), 0 past them.
void fillNeon(int16_t *corr, int16_t rho2, int32_t count) noexcept {
    const int16x8_t lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const int16x8_t value = vdupq_n_s16(rho2);
    for (int32_t j = 0; j < count; j += 8) {
        const uint16x8_t live = vcltq_s16(lane, vdupq_n_s16(static_cast<int16_t>(count - j)));
        vst1q_s16(corr + j, vandq_s16(value, vreinterpretq_s16_u16(live)));
    }
}

// Eight bins per step: the Q30 mix by widening multiply-accumulate, exact
// in 32 bits, narrowed after the shift; the sum accumulated pairwise.
}  // namespace

SmoothedSummary smoothCorrelationNeon(int16_t *smoothed, const int16_t *corr) noexcept {
    int32x4_t sum = vdupq_n_s32(0);
    int16x8_t largest = vdupq_n_s16(0);
    for (int32_t k = 0; k < kToneBins; k += 8) {
        const int16x8_t c = vld1q_s16(corr + k);
        const int16x8_t o = vld1q_s16(smoothed + k);
        const int32x4_t lo = vmlal_n_s16(vmull_n_s16(vget_low_s16(c), kNewWeightQ15), vget_low_s16(o), kOldWeightQ15);
        const int32x4_t hi = neon::mlalHighN(neon::mullHighN(c, kNewWeightQ15), o, kOldWeightQ15);
        const int16x8_t v = vcombine_s16(vshrn_n_s32(lo, 15), vshrn_n_s32(hi, 15));
        vst1q_s16(smoothed + k, v);
        sum = vpadalq_s16(sum, v);
        largest = vmaxq_s16(largest, v);
    }
    return {neon::addAcross(sum), neon::maxAcross(largest)};
}

namespace {

// segmentRho2 of four segments. The engine's shifts are NEON's: lShl and
// lShr by a signed count are SQSHL (saturating left, flooring right, 0 or
// -1 from 32 bits on), and the shifts the scalar form proves cannot
// saturate are plain SSHL. norm32 is CLS for the non-zero values; a zero
// cross term gets 31 in place of 0, which changes nothing, its mantissa and
// product being 0 either way. sat32(2 t1 t2) is SQDMULL.
[[nodiscard, gnu::always_inline]] inline int16x4_t segmentRho2Lanes(int32x4_t sDD, int32x4_t sPP, int32x4_t sDP) noexcept {
    const int32x4_t e1 = vclsq_s32(sDD);  // sDD, sPP >= 1
    const int32x4_t e2 = vclsq_s32(sPP);
    const int32x4_t h1 = vshrq_n_s32(vshlq_s32(sDD, e1), 16);  // [16384, 32767]
    const int32x4_t h2 = vshrq_n_s32(vshlq_s32(sPP, e2), 16);
    const int32x4_t P = vshlq_n_s32(vmulq_s32(h1, h2), 1);    // [2^29, 2^31)

    const int32x4_t sh = vsubq_s32(vaddq_s32(e1, e2), vdupq_n_s32(33));  // [-33, 27]
    const int32x4_t half = vshrq_n_s32(sh, 1);
    const int32x4_t u1 = vqshlq_s32(sDP, half);
    const int32x4_t u2 = vqshlq_s32(sDP, vsubq_s32(sh, half));

    const int32x4_t e3 = vclsq_s32(P);  // 0 or 1
    const int32x4_t hP = vshrq_n_s32(vshlq_s32(P, e3), 16);  // [16384, 32767]

    // quotientQ15 per lane: the seeds one lane at a time.
    const uint32x4_t slot = vreinterpretq_u32_s32(vsubq_s32(vshrq_n_s32(hP, 8), vdupq_n_s32(64)));
    int32x4_t y0 = vdupq_n_s32(kQuotientSeed[vgetq_lane_u32(slot, 0)]);
    y0 = vsetq_lane_s32(kQuotientSeed[vgetq_lane_u32(slot, 1)], y0, 1);
    y0 = vsetq_lane_s32(kQuotientSeed[vgetq_lane_u32(slot, 2)], y0, 2);
    y0 = vsetq_lane_s32(kQuotientSeed[vgetq_lane_u32(slot, 3)], y0, 3);
    const int32x4_t limit = vdupq_n_s32(int32_t{1} << 29);
    const int32x4_t err = vsubq_s32(limit, vmulq_s32(hP, y0));
    const int32x4_t step = vcombine_s32(vmovn_s64(vshrq_n_s64(vmull_s32(vget_low_s32(y0), vget_low_s32(err)), 29)),
                                        vmovn_s64(vshrq_n_s64(neon::mullHigh(y0, err), 29)));
    int32x4_t q = vaddq_s32(y0, step);
    // (q + 1) hP <= 2^29: the compare's all-ones lanes are -1, subtracted.
    q = vsubq_s32(q, vreinterpretq_s32_u32(vcleq_s32(vmulq_s32(vaddq_s32(q, vdupq_n_s32(1)), hP), limit)));
    q = vsubq_s32(q, vreinterpretq_s32_u32(vcleq_s32(vmulq_s32(vaddq_s32(q, vdupq_n_s32(1)), hP), limit)));
    q = vminq_s32(q, vdupq_n_s32(fx::kMax16));

    // The low 16 bits of each scaled cross term, their doubled product saturated.
    const int32x4_t num = vqdmull_s16(vmovn_s32(u1), vmovn_s32(u2));
    const int32x4_t e4 = vclsq_s32(num);
    const int32x4_t mantissa = vshrq_n_s32(vshlq_s32(num, e4), 16);
    const int32x4_t count = vaddq_s32(vsubq_s32(vdupq_n_s32(13), e3), e4);  // [12, 44]
    return vqmovn_s32(vqshlq_s32(vmulq_s32(mantissa, q), vnegq_s32(count)));
}

}  // namespace

void segmentRho2Neon(const int32_t *sDD, const int32_t *sPP, const int32_t *sDP, int16_t *rho2,
                     int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        vst1_s16(rho2 + i, segmentRho2Lanes(vld1q_s32(sDD + i), vld1q_s32(sPP + i), vld1q_s32(sDP + i)));
    if (i < count) {
        // The last one to three segments through one more step, the lanes
        // past them given energies of 1 and a cross term of 0 (lane by
        // lane: no read past the count).
        const int32_t rest = count - i;
        int32x4_t dd = vdupq_n_s32(1);
        int32x4_t pp = vdupq_n_s32(1);
        int32x4_t dp = vdupq_n_s32(0);
        dd = vsetq_lane_s32(sDD[i], dd, 0);
        pp = vsetq_lane_s32(sPP[i], pp, 0);
        dp = vsetq_lane_s32(sDP[i], dp, 0);
        if (rest > 1) {
            dd = vsetq_lane_s32(sDD[i + 1], dd, 1);
            pp = vsetq_lane_s32(sPP[i + 1], pp, 1);
            dp = vsetq_lane_s32(sDP[i + 1], dp, 1);
        }
        if (rest > 2) {
            dd = vsetq_lane_s32(sDD[i + 2], dd, 2);
            pp = vsetq_lane_s32(sPP[i + 2], pp, 2);
            dp = vsetq_lane_s32(sDP[i + 2], dp, 2);
        }
        const int16x4_t r = segmentRho2Lanes(dd, pp, dp);
        rho2[i] = vget_lane_s16(r, 0);
        if (rest > 1) rho2[i + 1] = vget_lane_s16(r, 1);
        if (rest > 2) rho2[i + 2] = vget_lane_s16(r, 2);
    }
}

namespace {

// Pairwise sums of a's lanes, then of b's (ADDP).
TOVRA_NEON_INLINE int32x4_t pairAdd(int32x4_t a, int32x4_t b) noexcept {
#if defined(__aarch64__)
    return vpaddq_s32(a, b);
#else
    return vcombine_s32(vpadd_s32(vget_low_s32(a), vget_high_s32(a)), vpadd_s32(vget_low_s32(b), vget_high_s32(b)));
#endif
}

// The short form (tone_shape.h): true when the spectrum and the previous
// shapes lie in its bounds, with both copied into the padded rows.
[[nodiscard]] bool copyShortForm(const int16_t *logQ10, const int16_t *prev, int16_t *L, int16_t *P) noexcept {
    int16x8_t spectrum = vdupq_n_s16(0);
    uint16x8_t shapes = vdupq_n_u16(0);
    for (int32_t k = 0; k < kToneBins; k += 8) {
        const int16x8_t l = vld1q_s16(logQ10 + k);
        const int16x8_t p = vld1q_s16(prev + k);
        spectrum = vorrq_s16(spectrum, l);
        // p + 4096 below 8192 as unsigned: p in [-4096, 4095].
        shapes = vorrq_u16(shapes, vreinterpretq_u16_s16(vaddq_s16(p, vdupq_n_s16(kShortFormShapeBound))));
        vst1q_s16(L + k, l);
        vst1q_s16(P + k, p);
    }
    vst1q_s16(L + kToneBins, vdupq_n_s16(0));
    vst1q_s16(P + kToneBins, vdupq_n_s16(0));
    const uint16x8_t outside = vorrq_u16(vshrq_n_u16(vreinterpretq_u16_s16(spectrum), 15), vshrq_n_u16(shapes, 13));
    return neon::maxAcross(vreinterpretq_s16_u16(outside)) == 0;
}

// The short form's shapes, sums and correlations; false (nothing written
// to corr) for valleys that do not ascend.
//
// Each segment is taken eight bins a step, the lanes past its end masked to
// 0 (a segment of up to eight bins in one step, its chord steps and mask
// read by length), its three sums reduced into one vector [dd, pp, dp, dp]
// kept in a slot, and its index written over its bins in a row of bytes
// (255 outside every segment). The rho^2 of four slots at a time come from
// their de-interleaving load; each bin's correlation is then looked up by
// its segment index, sixteen at a time, in the low and the high bytes of
// the values (little-endian halves, as on every ARM target), 0 for 255.
// The stores of a step past a segment's end are overwritten by the next
// segment's, and the index row is cleared again from the last valley on.
[[nodiscard]] bool shapeShortForm(const int16_t *L, const int16_t *P, const int16_t *valleys, int32_t valleyCount,
                                  int16_t *corr, int16_t *devRow) noexcept {
    const int16x8_t lane = {0, 1, 2, 3, 4, 5, 6, 7};
    alignas(16) int32_t slots[4 * kMaxSegments];
    alignas(16) uint8_t segment[kToneBins + 16];
    for (int32_t k = 0; k < kToneBins + 16; k += 16) vst1q_u8(segment + k, vdupq_n_u8(255));
    const int32_t segments = valleyCount - 1;
    // Indices as pointer-sized integers: no widening at each use.
    std::ptrdiff_t a = valleys[0];
    int32_t *slot = slots;
    uint8x16_t index = vdupq_n_u8(0);
    for (int32_t i = 0; i < segments; ++i) {
        const std::ptrdiff_t b = valleys[i + 1];
        const std::ptrdiff_t len = b - a;
        // a <= 63: the eight bins from a lie inside the padded rows.
        const int16x8_t lv = vld1q_s16(L + a);
        const int16x8_t la = vdupq_lane_s16(vget_low_s16(lv), 0);
        int32x4_t sums;
        if (static_cast<std::size_t>(len - 1) < 8 && b < kToneBins) {
            const int16x8_t dL = vsubq_s16(vld1q_dup_s16(L + b), la);
            const int16x8_t live = vld1q_s16(kShortSegmentRows[len].live.data());
            const int16x8_t chord = vqdmulhq_s16(vld1q_s16(kShortSegmentRows[len].steps.data()), dL);
            const int16x8_t d = vandq_s16(vshrq_n_s16(vsubq_s16(vsubq_s16(lv, la), chord), 3), live);
            const int16x8_t p = vandq_s16(vld1q_s16(P + a), live);
            vst1q_s16(devRow + a, d);
            vst1q_u8(segment + a, index);
            const int32x4_t dd = neon::mlalHigh(vmull_s16(vget_low_s16(d), vget_low_s16(d)), d, d);
            const int32x4_t pp = neon::mlalHigh(vmull_s16(vget_low_s16(p), vget_low_s16(p)), p, p);
            const int32x4_t dp = neon::mlalHigh(vmull_s16(vget_low_s16(d), vget_low_s16(p)), d, p);
            sums = pairAdd(pairAdd(dd, pp), pairAdd(dp, dp));
        } else {
            if (len <= 0 || b >= kToneBins) return false;
            const auto r = static_cast<int16_t>(kMinDisTab[len]);
            const int16x8_t dL = vsubq_s16(vld1q_dup_s16(L + b), la);
            int32x4_t dd = vdupq_n_s32(0);
            int32x4_t pp = vdupq_n_s32(0);
            int32x4_t dp = vdupq_n_s32(0);
            for (std::ptrdiff_t j = 0; j < len; j += 8) {
                const int16x8_t jv = vaddq_s16(lane, vdupq_n_s16(static_cast<int16_t>(j)));
                const int16x8_t live = vreinterpretq_s16_u16(vcltq_s16(jv, vdupq_n_s16(static_cast<int16_t>(len))));
                // r j < 32768 in the live lanes; the others are masked below.
                const int16x8_t chord = vqdmulhq_s16(vmulq_n_s16(jv, r), dL);
                const int16x8_t x = vsubq_s16(vsubq_s16(vld1q_s16(L + a + j), la), chord);
                const int16x8_t d = vandq_s16(vshrq_n_s16(x, 3), live);
                const int16x8_t p = vandq_s16(vld1q_s16(P + a + j), live);
                vst1q_s16(devRow + a + j, d);
                vst1q_u8(segment + a + j, index);
                dd = neon::mlalHigh(vmlal_s16(dd, vget_low_s16(d), vget_low_s16(d)), d, d);
                pp = neon::mlalHigh(vmlal_s16(pp, vget_low_s16(p), vget_low_s16(p)), p, p);
                dp = neon::mlalHigh(vmlal_s16(dp, vget_low_s16(d), vget_low_s16(p)), d, p);
            }
            sums = pairAdd(pairAdd(dd, pp), pairAdd(dp, dp));
        }
        vst1q_s32(slot, sums);
        slot += 4;
        index = vaddq_u8(index, vdupq_n_u8(1));
        a = b;
    }
    vst1q_u8(segment + a, vdupq_n_u8(255));
    // Slots past the last segment up to a multiple of four: sums of 0.
    for (int32_t i = segments; i % 4 != 0; ++i) vst1q_s32(slots + 4 * i, vdupq_n_s32(0));
    alignas(16) std::array<int16_t, kMaxSegments> rho2{};
    const int32x4_t one = vdupq_n_s32(1);
    for (int32_t i = 0; i < segments; i += 4) {
        const int32x4x4_t s = vld4q_s32(slots + 4 * i);
        vst1_s16(rho2.data() + i, segmentRho2Lanes(vaddq_s32(s.val[0], one), vaddq_s32(s.val[1], one), s.val[2]));
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(rho2.data());
    const uint8x16x2_t q0 = vld2q_u8(bytes);
    const uint8x16x2_t q1 = vld2q_u8(bytes + 32);
    const uint8x16x2_t q2 = vld2q_u8(bytes + 64);
    const uint8x16x2_t q3 = vld2q_u8(bytes + 96);
    const uint8x16x4_t low = {{q0.val[0], q1.val[0], q2.val[0], q3.val[0]}};
    const uint8x16x4_t high = {{q0.val[1], q1.val[1], q2.val[1], q3.val[1]}};
    for (int32_t k = 0; k < kToneBins; k += 16) {
        const uint8x16_t at = vld1q_u8(segment + k);
        const uint8x16x2_t value = {{neon::lookup64(low, at), neon::lookup64(high, at)}};
        vst2q_u8(reinterpret_cast<uint8_t *>(corr + k), value);
    }
    return true;
}

}  // namespace

void shapeAndCorrelationNeon(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                             int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    if (valleyCount >= 2 && valleys[0] >= 0 && valleys[valleyCount - 1] < kToneBins) {
        alignas(16) std::array<int16_t, kPadded> L;
        alignas(16) std::array<int16_t, kPadded> P;
        if (copyShortForm(logQ10, prev, L.data(), P.data())) {
            alignas(16) std::array<int16_t, kPadded> devRow{};
            if (shapeShortForm(L.data(), P.data(), valleys, valleyCount, corr, devRow.data())) {
                std::copy_n(devRow.begin(), kToneBins, dev);
                return;
            }
        }
    }
    shapeAndCorrelationWith<segmentShapeNeon, fillNeon, true, segmentRho2Neon>(prev, logQ10, valleys,
                                                                               valleyCount, corr, dev);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_NEON
