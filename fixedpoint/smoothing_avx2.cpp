// SPDX-License-Identifier: BSD-3-Clause
// AVX2 versions of the two recursive smoothing loops the engine runs every
// frame (fixedpoint/smoothing.h, x86): compiled for AVX2 and taken at load
// time on processors that have it, in place of the SSE2 ones
// (fixedpoint/fixedpoint_dispatch.cpp). Eight elements a turn; vpmuldq gives
// the exact 64-bit products that SSE2 has to build from 16-bit halves, and
// vblendvps picks the clamp of an overflowing lane by its sign bit alone.
//
// Each element depends only on the elements of the other arrays at its own
// index, so a count that is not a multiple of eight ends with the last eight
// elements, worked out from the inputs before the loop stores anything: the
// overlap gets the same values twice and no element takes the scalar steps.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include "fixedpoint/fixedpoint_kernels.h"
#include "fixedpoint/smoothing.h"

namespace tovra::fx {

namespace {

[[nodiscard]] inline __m256i load(const int32_t *p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
[[nodiscard]] inline __m256i loadWeights(const int16_t *w) noexcept {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
}
inline void store(int32_t *p, __m256i v) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// As subSatLane and addSatLane: the wrapped result, or the clamp on a's side
// (kMax32 for a >= 0, kMin32 below) where the sign of `overflow` is set.
[[nodiscard]] inline __m256i clampWhere(__m256i a, __m256i r, __m256i overflow) noexcept {
    const __m256i clamp = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(kMax32));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(r), _mm256_castsi256_ps(clamp),
                                                 _mm256_castsi256_ps(overflow)));
}
[[nodiscard]] inline __m256i subSat(__m256i a, __m256i b) noexcept {
    const __m256i r = _mm256_sub_epi32(a, b);
    return clampWhere(a, r, _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, r)));
}
[[nodiscard]] inline __m256i addSat(__m256i a, __m256i b) noexcept {
    const __m256i r = _mm256_add_epi32(a, b);
    return clampWhere(a, r, _mm256_andnot_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, r)));
}

// (w * d) >> 15 per lane, taken as int32: bits 15..46 of the exact products,
// the odd lanes' shifted up into place.
[[nodiscard]] inline __m256i mulShr15(__m256i d, __m256i w) noexcept {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(d, w), 15);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_mul_epi32(_mm256_srli_epi64(d, 32), _mm256_srli_epi64(w, 32)), 17);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// Eight elements of each loop from the arrays as they are.
[[nodiscard]] inline __m256i stepAt(const int32_t *y, const int32_t *x, const int16_t *w,
                                    int32_t i) noexcept {
    const __m256i xv = load(x + i);
    return _mm256_add_epi32(xv, mulShr15(subSat(load(y + i), xv), loadWeights(w + i)));
}
[[nodiscard]] inline __m256i threeAt(const int32_t *y, const int32_t *a, const int32_t *b,
                                     const int16_t *wa, const int16_t *wb, int32_t i) noexcept {
    const __m256i yv = load(y + i);
    const __m256i stepA = mulShr15(subSat(load(a + i), yv), loadWeights(wa + i));
    const __m256i stepB = mulShr15(subSat(load(b + i), yv), loadWeights(wb + i));
    return addSat(addSat(yv, stepA), stepB);
}

}  // namespace

void smoothStepAvx2(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
    if (count < 8) {
        for (int32_t i = 0; i < count; ++i) y[i] = smoothStep32Wrap(y[i], x[i], w[i]);
        return;
    }
    const auto whole = [&] {
        for (int32_t i = 0; i + 8 <= count; i += 8) store(y + i, stepAt(y, x, w, i));
    };
    if (count % 8 == 0) return whole();
    const __m256i tail = stepAt(y, x, w, count - 8);
    whole();
    store(y + count - 8, tail);
}

void smoothThreeAvx2(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                     const int16_t *wb, int32_t count) noexcept {
    if (count < 8) {
        for (int32_t i = 0; i < count; ++i) y[i] = smoothStepThree(y[i], a[i], b[i], wa[i], wb[i]);
        return;
    }
    const auto whole = [&] {
        for (int32_t i = 0; i + 8 <= count; i += 8) store(y + i, threeAt(y, a, b, wa, wb, i));
    };
    if (count % 8 == 0) return whole();
    const __m256i tail = threeAt(y, a, b, wa, wb, count - 8);
    whole();
    store(y + count - 8, tail);
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_X86
