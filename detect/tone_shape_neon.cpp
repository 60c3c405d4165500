// SPDX-License-Identifier: BSD-3-Clause
// NEON versions of the stable-tone detector's peak shapes (the short form of
// tone_shape_lanes.h over NEON's operations, the general driver there over
// NEON's segment shape and fill for other inputs, both with the rho^2 of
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

// The short form's operations (tone_shape_lanes.h). The index row holds a
// byte per bin (255 outside every segment); the rho^2 of four slots at a
// time come from their de-interleaving load, and each bin's correlation is
// looked up by its segment index, sixteen at a time, in the low and the
// high bytes of the values (little-endian halves, as on every ARM target),
// 0 for 255.
struct ShortFormNeon {
    using V = int16x8_t;
    using Index = uint8x16_t;
    using Sums = int32x4_t;  // [dd, pp, dp, dp]
    struct Acc {
        int32x4_t dd, pp, dp;
    };
    struct Rows {
        alignas(16) int32_t slots[4 * kMaxSegments];
        alignas(16) uint8_t segment[kToneBins + 16];
    };
    static void begin(Rows &rows, int16_t *devRow) noexcept {
        for (int32_t k = 0; k < kToneBins + 16; k += 16) vst1q_u8(rows.segment + k, vdupq_n_u8(255));
        for (int32_t k = 0; k < kPadded; k += 8) vst1q_s16(devRow + k, vdupq_n_s16(0));
    }
    static V load(const int16_t *p) noexcept { return vld1q_s16(p); }
    static V broadcast(const int16_t *p) noexcept { return vld1q_dup_s16(p); }
    static V first(V v) noexcept { return vdupq_lane_s16(vget_low_s16(v), 0); }
    static V splat(int16_t v) noexcept { return vdupq_n_s16(v); }
    static V lanes() noexcept { return V{0, 1, 2, 3, 4, 5, 6, 7}; }
    static V add(V a, V b) noexcept { return vaddq_s16(a, b); }
    static V sub(V a, V b) noexcept { return vsubq_s16(a, b); }
    static V mul(V a, V b) noexcept { return vmulq_s16(a, b); }
    static V less(V a, V b) noexcept { return vreinterpretq_s16_u16(vcltq_s16(a, b)); }
    static V mask(V v, V live) noexcept { return vandq_s16(v, live); }
    static V shr3(V v) noexcept { return vshrq_n_s16(v, 3); }
    // floor(dL s / 2^15): SQDMULH (s < 32768, no saturation).
    static V chord(V steps, V dL) noexcept { return vqdmulhq_s16(steps, dL); }
    static void store(int16_t *p, V v) noexcept { vst1q_s16(p, v); }
    static Index firstIndex() noexcept { return vdupq_n_u8(0); }
    static Index nextIndex(Index i) noexcept { return vaddq_u8(i, vdupq_n_u8(1)); }
    static void mark(Rows &rows, std::ptrdiff_t at, Index i) noexcept { vst1q_u8(rows.segment + at, i); }
    static Acc products(V d, V p) noexcept {
        return {neon::mlalHigh(vmull_s16(vget_low_s16(d), vget_low_s16(d)), d, d),
                neon::mlalHigh(vmull_s16(vget_low_s16(p), vget_low_s16(p)), p, p),
                neon::mlalHigh(vmull_s16(vget_low_s16(d), vget_low_s16(p)), d, p)};
    }
    static Acc noSums() noexcept { return {vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0)}; }
    static void accumulate(Acc &s, V d, V p) noexcept {
        s.dd = neon::mlalHigh(vmlal_s16(s.dd, vget_low_s16(d), vget_low_s16(d)), d, d);
        s.pp = neon::mlalHigh(vmlal_s16(s.pp, vget_low_s16(p), vget_low_s16(p)), p, p);
        s.dp = neon::mlalHigh(vmlal_s16(s.dp, vget_low_s16(d), vget_low_s16(p)), d, p);
    }
    static Sums reduce(const Acc &s) noexcept { return pairAdd(pairAdd(s.dd, s.pp), pairAdd(s.dp, s.dp)); }
    static void keep(int32_t *slot, Sums s) noexcept { vst1q_s32(slot, s); }
    static void finish(Rows &rows, std::ptrdiff_t last, int32_t segments, int16_t *corr) noexcept {
        vst1q_u8(rows.segment + last, vdupq_n_u8(255));
        // Slots past the last segment up to a multiple of four: sums of 0.
        for (int32_t i = segments; i % 4 != 0; ++i) vst1q_s32(rows.slots + 4 * i, vdupq_n_s32(0));
        alignas(16) std::array<int16_t, kMaxSegments> rho2{};
        const int32x4_t one = vdupq_n_s32(1);
        for (int32_t i = 0; i < segments; i += 4) {
            const int32x4x4_t s = vld4q_s32(rows.slots + 4 * i);
            vst1_s16(rho2.data() + i,
                     segmentRho2Lanes(vaddq_s32(s.val[0], one), vaddq_s32(s.val[1], one), s.val[2]));
        }
        const auto *bytes = reinterpret_cast<const uint8_t *>(rho2.data());
        const uint8x16x2_t q0 = vld2q_u8(bytes);
        const uint8x16x2_t q1 = vld2q_u8(bytes + 32);
        const uint8x16x2_t q2 = vld2q_u8(bytes + 64);
        const uint8x16x2_t q3 = vld2q_u8(bytes + 96);
        const uint8x16x4_t low = {{q0.val[0], q1.val[0], q2.val[0], q3.val[0]}};
        const uint8x16x4_t high = {{q0.val[1], q1.val[1], q2.val[1], q3.val[1]}};
        for (int32_t k = 0; k < kToneBins; k += 16) {
            const uint8x16_t at = vld1q_u8(rows.segment + k);
            const uint8x16x2_t value = {{neon::lookup64(low, at), neon::lookup64(high, at)}};
            vst2q_u8(reinterpret_cast<uint8_t *>(corr + k), value);
        }
    }
};

}  // namespace

namespace {

void shapeGeneralNeon(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys, int32_t valleyCount,
                      int16_t *corr, int16_t *dev) noexcept {
    shapeAndCorrelationWith<segmentShapeNeon, fillNeon, true, segmentRho2Neon>(prev, logQ10, valleys,
                                                                               valleyCount, corr, dev);
}

}  // namespace

void shapeAndCorrelationNeon(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                             int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    shapeAndCorrelationShortForm<copyShortForm, shapeShortFormWith<ShortFormNeon>, shapeGeneralNeon>(prev, logQ10, valleys,
                                                                                   valleyCount, corr, dev);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_NEON
