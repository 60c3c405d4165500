// SPDX-License-Identifier: BSD-3-Clause
// SSE2 versions of the stable-tone detector's peak shapes (the driver of
// tone_shape_lanes.h over SSE2's segment shape and fill, the rho^2 values
// one by one) and of the time smoothing of their correlations (x86
// baseline). SSE2 has no per-lane shifts by a count in each lane, nor a
// count of leading bits: there the quotients stay scalar. The AVX2 version
// of the shapes (tone_shape_avx2.cpp) takes these for the inputs outside
// its short form.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include "detect/tone_shape_lanes.h"

namespace tovra::detect {
namespace {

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
}  // namespace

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

void shapeAndCorrelationSse2(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                             int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    shapeAndCorrelationWith<segmentShapeSse2, fillSse2, false, segmentRho2Plain>(prev, logQ10, valleys,
                                                                                 valleyCount, corr, dev);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_X86
