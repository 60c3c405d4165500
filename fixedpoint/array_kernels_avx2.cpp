// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the minimum (x86): eight lanes of running minima, folded
// at the end, the tail taken one by one; compiled for AVX2 and taken at load
// time on processors that have it (fixedpoint/fixedpoint_dispatch.cpp).
// Same value as the plain loop.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {

int32_t minInt32Avx2(const int32_t *v, int32_t count) noexcept {
    if (count < 8) return minInt32Plain(v, count);
    const auto at = [v](int32_t i) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v + i)); };
    __m256i m = at(0);
    int32_t i = 8;
    for (; i + 8 <= count; i += 8) m = _mm256_min_epi32(m, at(i));
    __m128i h = _mm_min_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_min_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_min_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    int32_t r = _mm_cvtsi128_si32(h);
    for (; i < count; ++i) r = v[i] < r ? v[i] : r;
    return r;
}

}  // namespace tovra::fx
#endif
