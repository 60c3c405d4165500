// Vector bodies of the stable-tone detector's peak shapes and of the time
// smoothing of their correlations. The shapes: eight bins of a
// segment per step, the lanes past its end masked to 0 so that they add
// nothing to the sums and write 0 past the segment (which the next segment
// overwrites, or which is what bins past the last valley hold). The log
// spectrum and the previous shapes are read from copies padded by eight
// bins, and the shapes and correlations are written to padded scratch rows
// first, so no step reads or writes past the caller's 64 bins.
//
// The lane sums are exact: d lies in [-8192, 8191] and p is any int16, so
// d^2 <= 2^26, |d p| <= 2^28 and p^2 <= 2^30. The d^2 terms of a segment
// (at most 63) are kept in 32-bit lanes, at most 16 per lane (2^30); the
// d p and p^2 terms are widened to 64 bits as they are added.
#include "detect/tone_shape.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/cpu_features.h"
#include "fixedpoint/simd.h"

namespace tovra::detect {
namespace {

constexpr int32_t kPadded = kToneBins + 8;

// The 64-bit sums of one segment, before the start values are added.
struct SegmentSums {
    int64_t dd;
    int64_t pp;
    int64_t dp;
};

#if defined(ANR_SIMD_NEON)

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
        const int32x4_t xHi = vsubq_s32(vmovl_high_s16(rise), vshrq_n_s32(vmulq_s32(gv, jHi), 16));
        // x within (-2^16, 2^16): x >> 3 fits in 16 bits.
        const int16x8_t d = vandq_s16(
            vcombine_s16(vmovn_s32(vshrq_n_s32(xLo, 3)), vmovn_s32(vshrq_n_s32(xHi, 3))), live);
        const int16x8_t p = vandq_s16(vld1q_s16(P + j), live);
        vst1q_s16(dev + j, d);
        dd = vmlal_s16(dd, vget_low_s16(d), vget_low_s16(d));
        dd = vmlal_high_s16(dd, d, d);
        dp = vpadalq_s32(dp, vmull_s16(vget_low_s16(d), vget_low_s16(p)));
        dp = vpadalq_s32(dp, vmull_high_s16(d, p));
        pp = vpadalq_s32(pp, vmull_s16(vget_low_s16(p), vget_low_s16(p)));
        pp = vpadalq_s32(pp, vmull_high_s16(p, p));
        jLo = vaddq_s32(jLo, vdupq_n_s32(8));
        jHi = vaddq_s32(jHi, vdupq_n_s32(8));
    }
    return {vaddlvq_s32(dd), vaddvq_s64(pp), vaddvq_s64(dp)};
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
SmoothedSummary smoothCorrelationNeon(int16_t *smoothed, const int16_t *corr) noexcept {
    int32x4_t sum = vdupq_n_s32(0);
    int16x8_t largest = vdupq_n_s16(0);
    for (int32_t k = 0; k < kToneBins; k += 8) {
        const int16x8_t c = vld1q_s16(corr + k);
        const int16x8_t o = vld1q_s16(smoothed + k);
        const int32x4_t lo = vmlal_n_s16(vmull_n_s16(vget_low_s16(c), kNewWeightQ15), vget_low_s16(o), kOldWeightQ15);
        const int32x4_t hi = vmlal_high_n_s16(vmull_high_n_s16(c, kNewWeightQ15), o, kOldWeightQ15);
        const int16x8_t v = vcombine_s16(vshrn_n_s32(lo, 15), vshrn_n_s32(hi, 15));
        vst1q_s16(smoothed + k, v);
        sum = vpadalq_s16(sum, v);
        largest = vmaxq_s16(largest, v);
    }
    return {vaddvq_s32(sum), vmaxvq_s16(largest)};
}

#elif defined(ANR_SIMD_SSE2)

// Sum of the four lanes of v as unsigned 32-bit values, or of the two
// 64-bit lanes.
[[nodiscard]] inline int64_t sumUnsigned32(__m128i v) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i s = _mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero));
    return simd::low64(s) + simd::low64(_mm_unpackhi_epi64(s, s));
}
[[nodiscard]] inline int64_t sum64(__m128i v) noexcept {
    return simd::low64(v) + simd::low64(_mm_unpackhi_epi64(v, v));
}

// Shapes of count bins (1..63) starting at L, P and dev, which are readable
// and writable for count rounded up to a multiple of 8.
//
// All in 16-bit lanes. With g = gh 2^16 + gl (0 <= gl < 2^16) the chord
// floor(g j / 2^16) is gh j + floor(gl j / 2^16): the low half of the first
// product plus the high half of the unsigned second, exact modulo 2^16 and
// so exact, the chord lying in [-2^15, 2^15) in the live lanes. The shift
// of x = rise - chord, which needs 17 bits, is split the same way:
// floor(x / 8) = (rise >> 3) - (chord >> 3) - [rise & 7 < chord & 7].
[[gnu::always_inline]] inline SegmentSums segmentShapeSse2(const int16_t *L, const int16_t *P, int16_t La, int32_t g,
                             int32_t count, int16_t *dev) noexcept {
    const __m128i la = _mm_set1_epi16(La);
    const __m128i gh = _mm_set1_epi16(static_cast<int16_t>(g >> 16));
    const __m128i gl = _mm_set1_epi16(static_cast<int16_t>(g & 0xFFFF));
    const __m128i seven = _mm_set1_epi16(7);
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i zero = _mm_setzero_si128();
    __m128i j16 = lane;
    __m128i dd = zero;
    __m128i dp = zero;
    __m128i pp = zero;
    for (int32_t j = 0; j < count; j += 8) {
        const __m128i live = _mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(count - j)));
        const __m128i rise = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(L + j)), la);
        const __m128i chord = _mm_add_epi16(_mm_mullo_epi16(gh, j16), _mm_mulhi_epu16(gl, j16));
        const __m128i borrow = _mm_cmplt_epi16(_mm_and_si128(rise, seven), _mm_and_si128(chord, seven));
        const __m128i x8 = _mm_add_epi16(_mm_sub_epi16(_mm_srai_epi16(rise, 3), _mm_srai_epi16(chord, 3)), borrow);
        const __m128i d = _mm_and_si128(x8, live);
        const __m128i p = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(P + j)), live);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dev + j), d);
        // Pairs: d^2 + d^2 <= 2^27, |d p + d p| <= 2^29, p^2 + p^2 <= 2^31 (as unsigned).
        dd = _mm_add_epi32(dd, _mm_madd_epi16(d, d));
        const __m128i tdp = _mm_madd_epi16(d, p);
        const __m128i sign = _mm_srai_epi32(tdp, 31);
        dp = _mm_add_epi64(dp, _mm_add_epi64(_mm_unpacklo_epi32(tdp, sign), _mm_unpackhi_epi32(tdp, sign)));
        const __m128i tpp = _mm_madd_epi16(p, p);
        pp = _mm_add_epi64(pp, _mm_add_epi64(_mm_unpacklo_epi32(tpp, zero), _mm_unpackhi_epi32(tpp, zero)));
        j16 = _mm_add_epi16(j16, _mm_set1_epi16(8));
    }
    return {sumUnsigned32(dd), sum64(pp), sum64(dp)};
}

// rho2 into count bins from corr (writable for count rounded up to 8), 0 past them.
[[gnu::always_inline]] inline void fillSse2(int16_t *corr, int16_t rho2, int32_t count) noexcept {
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i value = _mm_set1_epi16(rho2);
    for (int32_t j = 0; j < count; j += 8) {
        const __m128i live = _mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(count - j)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(corr + j), _mm_and_si128(value, live));
    }
}

// Eight bins per step: corr and the old value interleaved, so one 16-bit
// multiply-add per four bins forms the exact Q30 mix; the pack after the
// shift is exact.
SmoothedSummary smoothCorrelationSse2(int16_t *smoothed, const int16_t *corr) noexcept {
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(kOldWeightQ15) << 16) |
                                                                static_cast<uint32_t>(kNewWeightQ15)));
    const __m128i ones = _mm_set1_epi16(1);
    __m128i sum = _mm_setzero_si128();
    __m128i largest = _mm_setzero_si128();
    for (int32_t k = 0; k < kToneBins; k += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(corr + k));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i *>(smoothed + k));
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c, o), weights), 15);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c, o), weights), 15);
        const __m128i v = _mm_packs_epi32(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(smoothed + k), v);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(v, ones));
        largest = _mm_max_epi16(largest, v);
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, 0x4E));
    largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, 0xB1));
    largest = _mm_max_epi16(largest, _mm_shufflelo_epi16(largest, 0xB1));
    return {_mm_cvtsi128_si32(sum), static_cast<int16_t>(_mm_extract_epi16(largest, 0))};
}

#endif

#if defined(ANR_SIMD_ANY)

// At most 63 segments between ascending valleys in 64 bins; rounded up to
// whole vectors of four.
constexpr int32_t kMaxSegments = 64;

// Shapes and sums segment by segment, and each segment's bins filled with
// its rho^2: with kBatch the values of all segments are formed in one batch
// after the shapes by kRho2 (four at a time on NEON, eight with AVX2),
// otherwise one by one.
template <SegmentSums (*kShape)(const int16_t *, const int16_t *, int16_t, int32_t, int32_t, int16_t *),
          void (*kFill)(int16_t *, int16_t, int32_t), bool kBatch,
          void (*kRho2)(const int32_t *, const int32_t *, const int32_t *, int16_t *, int32_t) noexcept>
void shapeAndCorrelationWith(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                             int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    std::array<int16_t, kPadded> L{};
    std::array<int16_t, kPadded> P{};
    std::array<int16_t, kPadded> devRow{};
    std::array<int16_t, kPadded> corrRow{};
    std::copy_n(logQ10, kToneBins, L.begin());
    std::copy_n(prev, kToneBins, P.begin());
    struct Batch {
        std::array<int32_t, kMaxSegments> sDD{};
        std::array<int32_t, kMaxSegments> sPP{};
        std::array<int32_t, kMaxSegments> sDP{};
        std::array<int16_t, kMaxSegments> rho2{};
    };
    struct NoBatch {};
    [[maybe_unused]] std::conditional_t<kBatch, Batch, NoBatch> batch;
    const int32_t segments = valleyCount > 1 ? valleyCount - 1 : 0;
    for (int32_t i = 0; i < segments; ++i) {
        const int32_t a = valleys[i];
        const int32_t b = valleys[i + 1];  // a < b <= 63
        const int32_t r = kMinDisTab[b - a];
        const int32_t La = L[a];
        const int32_t dL = static_cast<int16_t>(L[b] - La);
        const int32_t g = 2 * dL * r;
        const SegmentSums s = kShape(L.data() + a, P.data() + a, static_cast<int16_t>(La), g, b - a,
                                     devRow.data() + a);
        const SegmentTerms t = segmentTerms(1 + s.dd, 1 + s.pp, s.dp, devRow.data() + a, P.data() + a, b - a);
        if constexpr (kBatch) {
            batch.sDD[i] = t.sDD;
            batch.sPP[i] = t.sPP;
            batch.sDP[i] = t.sDP;
        } else {
            kFill(corrRow.data() + a, fx::sat16(segmentRho2(t.sDD, t.sPP, t.sDP)), b - a);
        }
    }
    if constexpr (kBatch) {
        kRho2(batch.sDD.data(), batch.sPP.data(), batch.sDP.data(), batch.rho2.data(), segments);
        for (int32_t i = 0; i < segments; ++i)
            kFill(corrRow.data() + valleys[i], batch.rho2[i], valleys[i + 1] - valleys[i]);
    }
    std::copy_n(devRow.begin(), kToneBins, dev);
    std::copy_n(corrRow.begin(), kToneBins, corr);
}

#endif

#if defined(ANR_SIMD_NEON)

// segmentRho2 of four segments. The engine's shifts are NEON's: lShl and
// lShr by a signed count are SQSHL (saturating left, flooring right, 0 or
// -1 from 32 bits on), and the shifts the scalar form proves cannot
// saturate are plain SSHL. norm32 is CLS for the non-zero values; a zero
// cross term gets 31 in place of 0, which changes nothing, its mantissa and
// product being 0 either way. sat32(2 t1 t2) is SQDMULL.
[[nodiscard]] int16x4_t segmentRho2Neon(int32x4_t sDD, int32x4_t sPP, int32x4_t sDP) noexcept {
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
                                        vmovn_s64(vshrq_n_s64(vmull_high_s32(y0, err), 29)));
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

#endif

}  // namespace

#if defined(ANR_SIMD_SSE2)

// SSE2 has no per-lane shifts by a count in each lane, nor a count of
// leading bits: there the quotients stay scalar.
void segmentRho2Sse2(const int32_t *sDD, const int32_t *sPP, const int32_t *sDP, int16_t *rho2,
                     int32_t count) noexcept {
    segmentRho2Plain(sDD, sPP, sDP, rho2, count);
}

void shapeAndCorrelationSse2(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                             int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    shapeAndCorrelationWith<segmentShapeSse2, fillSse2, false, segmentRho2Plain>(prev, logQ10, valleys,
                                                                                 valleyCount, corr, dev);
}

// The shapes are SSE2's; only the batch of rho^2 values runs AVX2
// instructions, and this version is taken only where the processor has them.
void shapeAndCorrelationAvx2(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                             int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    shapeAndCorrelationWith<segmentShapeSse2, fillSse2, true, segmentRho2Avx2>(prev, logQ10, valleys,
                                                                               valleyCount, corr, dev);
}

}  // namespace tovra::detect

// The versions for this processor, chosen once by the dynamic linker.
extern "C" {
TOVRA_X86_RESOLVER auto tovra_resolve_detect_segment_rho2() -> decltype(&tovra::detect::segmentRho2Sse2) {
    return tovra::cpu::hasAvx2() ? tovra::detect::segmentRho2Avx2 : tovra::detect::segmentRho2Sse2;
}
TOVRA_X86_RESOLVER auto tovra_resolve_detect_shape_and_correlation() -> decltype(&tovra::detect::shapeAndCorrelationSse2) {
    return tovra::cpu::hasAvx2() ? tovra::detect::shapeAndCorrelationAvx2 : tovra::detect::shapeAndCorrelationSse2;
}
}

namespace tovra::detect {

void segmentRho2Vector(const int32_t *sDD, const int32_t *sPP, const int32_t *sDP, int16_t *rho2,
                       int32_t count) noexcept __attribute__((ifunc("tovra_resolve_detect_segment_rho2")));
void shapeAndCorrelationVector(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                               int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept
    __attribute__((ifunc("tovra_resolve_detect_shape_and_correlation")));

#else

void segmentRho2Vector(const int32_t *sDD, const int32_t *sPP, const int32_t *sDP, int16_t *rho2,
                       int32_t count) noexcept {
#if defined(ANR_SIMD_NEON)
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        vst1_s16(rho2 + i, segmentRho2Neon(vld1q_s32(sDD + i), vld1q_s32(sPP + i), vld1q_s32(sDP + i)));
    segmentRho2Plain(sDD + i, sPP + i, sDP + i, rho2 + i, count - i);
#else
    segmentRho2Plain(sDD, sPP, sDP, rho2, count);
#endif
}

#endif

SmoothedSummary smoothCorrelationVector(int16_t *smoothed, const int16_t *corr) noexcept {
#if defined(ANR_SIMD_NEON)
    return smoothCorrelationNeon(smoothed, corr);
#elif defined(ANR_SIMD_SSE2)
    return smoothCorrelationSse2(smoothed, corr);
#else
    return smoothCorrelationPlain(smoothed, corr);
#endif
}

#if !defined(ANR_SIMD_SSE2)

void shapeAndCorrelationVector(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                               int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
#if defined(ANR_SIMD_NEON)
    shapeAndCorrelationWith<segmentShapeNeon, fillNeon, true, segmentRho2Vector>(prev, logQ10, valleys,
                                                                                 valleyCount, corr, dev);
#else
    shapeAndCorrelationPlain(prev, logQ10, valleys, valleyCount, corr, dev);
#endif
}

#endif

}  // namespace tovra::detect
