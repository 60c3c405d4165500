// SPDX-License-Identifier: BSD-3-Clause
// SSE2 versions of the two recursive smoothing loops the engine runs every
// frame (fixedpoint/smoothing.h, x86 baseline): four elements a turn, the
// tail by the plain element steps.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include "fixedpoint/fixedpoint_kernels.h"
#include "fixedpoint/smoothing.h"

namespace tovra::fx {

namespace {

// Saturating 32-bit difference and sum per lane, as subSatLane and addSatLane:
// the wrapped result, replaced by the clamp value where the signs show an
// overflow.
[[nodiscard]] inline __m128i clampSelect(__m128i a, __m128i r, __m128i overflow) noexcept {
    const __m128i clamp = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(kMax32));
    const __m128i m = _mm_srai_epi32(overflow, 31);
    return _mm_or_si128(_mm_and_si128(m, clamp), _mm_andnot_si128(m, r));
}
[[nodiscard]] inline __m128i subSat(__m128i a, __m128i b) noexcept {
    const __m128i r = _mm_sub_epi32(a, b);
    return clampSelect(a, r, _mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, r)));
}
[[nodiscard]] inline __m128i addSat(__m128i a, __m128i b) noexcept {
    const __m128i r = _mm_add_epi32(a, b);
    return clampSelect(a, r, _mm_andnot_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, r)));
}

// (w * d) >> 15 per lane, taken as int32, from 16 x 16-bit products. With
// d = dh * 2^16 + dl (dh signed, dl its low half read as signed, plus 2^16
// when that half is negative):
//   (w * d) >> 15 = 2 (w dh + w [dl < 0]) + ((w dl) >> 15)
// exactly, since the first part times 2^16 is a multiple of 2^15; w dh and
// w dl fit in 32 bits, and the sum is wanted modulo 2^32. pmaddwd against
// (w, 0) and (0, w) gives w dl and w dh.
[[nodiscard]] inline __m128i mulShr15(__m128i d, const int16_t *w) noexcept {
    const __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w));
    const __m128i wLow = _mm_unpacklo_epi16(w4, _mm_setzero_si128());   // (w, 0)
    const __m128i wHigh = _mm_unpacklo_epi16(_mm_setzero_si128(), w4);  // (0, w) = w * 2^16
    const __m128i high = _mm_madd_epi16(d, wHigh);                      // w dh
    const __m128i low = _mm_madd_epi16(d, wLow);                        // w dl
    const __m128i lowNegative = _mm_srai_epi32(_mm_slli_epi32(d, 16), 31);
    const __m128i carry = _mm_and_si128(lowNegative, _mm_srai_epi32(wHigh, 16));  // w [dl < 0]
    const __m128i h = _mm_add_epi32(high, carry);
    return _mm_add_epi32(_mm_add_epi32(h, h), _mm_srai_epi32(low, 15));
}

}  // namespace

void smoothStepSse2(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        auto *yp = reinterpret_cast<__m128i *>(&y[i]);
        const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&x[i]));
        const __m128i d = subSat(_mm_loadu_si128(yp), xv);
        _mm_storeu_si128(yp, _mm_add_epi32(xv, mulShr15(d, &w[i])));
    }
    for (; i < count; ++i) y[i] = smoothStep32Wrap(y[i], x[i], w[i]);
}

void smoothThreeSse2(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                       const int16_t *wb, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        auto *yp = reinterpret_cast<__m128i *>(&y[i]);
        const __m128i yv = _mm_loadu_si128(yp);
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&a[i]));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&b[i]));
        const __m128i stepA = mulShr15(subSat(av, yv), &wa[i]);
        const __m128i stepB = mulShr15(subSat(bv, yv), &wb[i]);
        _mm_storeu_si128(yp, addSat(addSat(yv, stepA), stepB));
    }
    for (; i < count; ++i) y[i] = smoothStepThree(y[i], a[i], b[i], wa[i], wb[i]);
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_X86
