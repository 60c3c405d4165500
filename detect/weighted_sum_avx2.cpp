// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the second frame detector's weighted band sum (x86):
// eight terms per step by the signed 32 x 32 -> 64 multiply of the even and
// the odd lanes, each kept as the low 32 bits of its shifted product as
// mulShr32 does, added with wrapping (the order does not matter modulo
// 2^32); compiled for AVX2 and taken at load time on processors that have
// it (detect/detect_dispatch.cpp). Same result as the plain loop.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include "detect/detect_kernels.h"
#include "detect/weighted_sum.h"

namespace tovra::detect {

int32_t weightedSumAvx2(const int32_t *x, const int16_t *w) noexcept {
    static_assert(kWeightedBands % 8 == 0);
    const __m256i bound = _mm256_set1_epi32(1 << 26);
    __m256i outside = _mm256_setzero_si256();
    __m256i sum = _mm256_setzero_si256();
    for (int32_t k = 0; k < kWeightedBands; k += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + k));
        const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + k)));
        outside = _mm256_or_si256(outside, _mm256_add_epi32(v, bound));
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(v, c), 15);
        const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(c, 32)), 17);
        sum = _mm256_add_epi32(sum, _mm256_blend_epi32(even, odd, 0xAA));
    }
    // Some x outside [-2^26, 2^26): bit 27 or above set in its lane.
    if (!_mm256_testz_si256(outside, _mm256_set1_epi32(static_cast<int32_t>(0xF8000000u))))
        return weightedSumSaturating(x, w);
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

}  // namespace tovra::detect
#endif
