// SPDX-License-Identifier: BSD-3-Clause
// SSE2 versions of the fills and the minimum (x86 baseline): whole
// registers a store, two running minima (the 32-bit minimum SSE2 lacks made
// from a compare) folded at the end, the tails one by one.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {

void setInt16Sse2(int16_t *dst, int32_t count, int16_t value) noexcept {
    const __m128i v = _mm_set1_epi16(value);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 8), v);
    }
    for (; i < count; ++i) dst[i] = value;
}

void setInt32Sse2(int32_t *dst, int32_t count, int32_t value) noexcept {
    const __m128i v = _mm_set1_epi32(value);
    int32_t i = 0;
    // Thirty-two values per turn, then eight.
    for (; i + 32 <= count; i += 32) {
#pragma GCC unroll 8
        for (int32_t j = 0; j < 32; j += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + j), v);
    }
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 4), v);
    }
    for (; i < count; ++i) dst[i] = value;
}

int32_t minInt32Sse2(const int32_t *x, int32_t count) noexcept {
    __m128i m0 = _mm_set1_epi32(x[0]), m1 = m0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        m0 = simd::min32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i)));
        m1 = simd::min32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i + 4)));
    }
    __m128i m = simd::min32(m0, m1);
    m = simd::min32(m, _mm_shuffle_epi32(m, 0x4E));
    m = simd::min32(m, _mm_shuffle_epi32(m, 0xB1));
    int32_t r = _mm_cvtsi128_si32(m);
    for (; i < count; ++i) r = x[i] < r ? x[i] : r;
    return r;
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_X86
