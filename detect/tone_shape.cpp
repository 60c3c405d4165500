// Vector bodies of the stable-tone detector's peak shapes: eight bins of a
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

#include "fixedpoint/basic_ops.h"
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

#elif defined(ANR_SIMD_SSE2)

// Sum of the four lanes of v as unsigned 32-bit values, or of the two
// 64-bit lanes.
[[nodiscard]] inline int64_t sumUnsigned32(__m128i v) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i s = _mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero));
    return _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s));
}
[[nodiscard]] inline int64_t sum64(__m128i v) noexcept {
    return _mm_cvtsi128_si64(v) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v));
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
SegmentSums segmentShapeSse2(const int16_t *L, const int16_t *P, int16_t La, int32_t g,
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
void fillSse2(int16_t *corr, int16_t rho2, int32_t count) noexcept {
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i value = _mm_set1_epi16(rho2);
    for (int32_t j = 0; j < count; j += 8) {
        const __m128i live = _mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(count - j)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(corr + j), _mm_and_si128(value, live));
    }
}

#endif

#if defined(ANR_SIMD_ANY)

template <SegmentSums (*kShape)(const int16_t *, const int16_t *, int16_t, int32_t, int32_t, int16_t *),
          void (*kFill)(int16_t *, int16_t, int32_t)>
void shapeAndCorrelationWith(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                             int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    std::array<int16_t, kPadded> L{};
    std::array<int16_t, kPadded> P{};
    std::array<int16_t, kPadded> devRow{};
    std::array<int16_t, kPadded> corrRow{};
    std::copy_n(logQ10, kToneBins, L.begin());
    std::copy_n(prev, kToneBins, P.begin());
    for (int32_t i = 0; i + 1 < valleyCount; ++i) {
        const int32_t a = valleys[i];
        const int32_t b = valleys[i + 1];  // a < b <= 63
        const int32_t r = kMinDisTab[b - a];
        const int32_t La = L[a];
        const int32_t dL = static_cast<int16_t>(L[b] - La);
        const int32_t g = 2 * dL * r;
        const SegmentSums s = kShape(L.data() + a, P.data() + a, static_cast<int16_t>(La), g, b - a,
                                     devRow.data() + a);
        const int16_t rho2 =
            segmentCorrelation(1 + s.dd, 1 + s.pp, s.dp, devRow.data() + a, P.data() + a, b - a);
        kFill(corrRow.data() + a, rho2, b - a);
    }
    std::copy_n(devRow.begin(), kToneBins, dev);
    std::copy_n(corrRow.begin(), kToneBins, corr);
}

#endif

}  // namespace

void shapeAndCorrelationVector(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                               int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
#if defined(ANR_SIMD_NEON)
    shapeAndCorrelationWith<segmentShapeNeon, fillNeon>(prev, logQ10, valleys, valleyCount, corr, dev);
#elif defined(ANR_SIMD_SSE2)
    shapeAndCorrelationWith<segmentShapeSse2, fillSse2>(prev, logQ10, valleys, valleyCount, corr, dev);
#else
    shapeAndCorrelationPlain(prev, logQ10, valleys, valleyCount, corr, dev);
#endif
}

}  // namespace tovra::detect
