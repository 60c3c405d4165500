// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of ShiftedDivisor over many numerators (x86): eight per
// step where every one of them takes the short path, the step's numerators
// one at a time otherwise; compiled for AVX2 and taken at load time on
// processors that have it (detect/detect_dispatch.cpp). The steps are those
// of the SSE2 form (shifted_divide_sse2.cpp) on twice the lanes. Same results as
// the plain loop.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/shifted_divide.h"
#include "fixedpoint/basic_ops.h"

namespace tovra::detect {

void shiftedDivideAvx2(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept {
    const ShiftedDivisor::ShortPath p = d.shortPath();
    // Unsigned compares as signed ones with the top bit flipped.
    const __m256i flip = _mm256_set1_epi32(static_cast<int32_t>(0x80000000u));
    const __m256i limit = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int32_t>(p.limit)), flip);
    const __m256i r = _mm256_set1_epi32(p.reciprocal);
    // Counts of 64 or more give 0, as the shift >= 63 of the scalar path.
    const __m128i down = _mm_cvtsi32_si128(p.shift);
    const __m256i saturateFrom = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int32_t>(p.saturateFrom)), flip);
    const __m128i up = _mm_cvtsi32_si128(p.leftShift);
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + k));
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(limit, _mm256_xor_si256(n, flip))) != -1) {
            for (int32_t i = k; i < k + 8; ++i) out[i] = d(x[i]);
            continue;
        }
        const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(n, r), down);
        const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), r), down);
        const __m256i v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);  // low halves
        const __m256i inRange = _mm256_cmpgt_epi32(saturateFrom, _mm256_xor_si256(v, flip));  // no saturation
        const __m256i q = _mm256_blendv_epi8(_mm256_set1_epi32(fx::kMax32), _mm256_sll_epi32(v, up), inRange);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k), q);
    }
    for (; k < count; ++k) out[k] = d(x[k]);
}

}  // namespace tovra::detect
#endif
