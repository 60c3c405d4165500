// Smallest of count int32 values, count >= 1: the plain loop and a vector
// form (four lanes of running minima, folded at the end, the tail taken one
// by one). The minimum does not depend on the order of the comparisons, so
// both give the same value for every input.
#pragma once

#include <cstdint>

#include "fixedpoint/simd.h"

namespace tovra::detect {

[[nodiscard]] inline int32_t minimum32Plain(const int32_t *v, int32_t count) noexcept {
    int32_t m = v[0];
    for (int32_t i = 1; i < count; ++i) m = v[i] < m ? v[i] : m;
    return m;
}

#if defined(ANR_SIMD_NEON)

[[nodiscard]] inline int32_t minimum32Neon(const int32_t *v, int32_t count) noexcept {
    if (count < 4) return minimum32Plain(v, count);
    int32x4_t m = vld1q_s32(v);
    int32_t i = 4;
    for (; i + 4 <= count; i += 4) m = vminq_s32(m, vld1q_s32(v + i));
    int32_t r = vminvq_s32(m);
    for (; i < count; ++i) r = v[i] < r ? v[i] : r;
    return r;
}

#elif defined(ANR_SIMD_SSE2)

[[nodiscard]] inline int32_t minimum32Sse2(const int32_t *v, int32_t count) noexcept {
    if (count < 4) return minimum32Plain(v, count);
    __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v));
    int32_t i = 4;
    for (; i + 4 <= count; i += 4)
        m = simd::min32(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + i)));
    m = simd::min32(m, _mm_shuffle_epi32(m, 0x4E));
    m = simd::min32(m, _mm_shuffle_epi32(m, 0xB1));
    int32_t r = _mm_cvtsi128_si32(m);
    for (; i < count; ++i) r = v[i] < r ? v[i] : r;
    return r;
}

#endif

#if defined(ANR_SIMD_SSE2)

// On x86-64 the SSE2 form or, on processors with AVX2, eight lanes (with
// the 32-bit minimum SSE2 lacks), chosen when the library is loaded
// (minimum32.cpp).
[[nodiscard]] int32_t minimum32Vector(const int32_t *v, int32_t count) noexcept;
[[nodiscard]] int32_t minimum32Avx2(const int32_t *v, int32_t count) noexcept;

#else

[[nodiscard]] inline int32_t minimum32Vector(const int32_t *v, int32_t count) noexcept {
#if defined(ANR_SIMD_NEON)
    return minimum32Neon(v, count);
#else
    return minimum32Plain(v, count);
#endif
}

#endif

[[nodiscard]] inline int32_t minimum32(const int32_t *v, int32_t count) noexcept {
    if constexpr (simd::kEnabled) return minimum32Vector(v, count);
    return minimum32Plain(v, count);
}

}  // namespace tovra::detect
