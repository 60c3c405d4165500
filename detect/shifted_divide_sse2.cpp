// SPDX-License-Identifier: BSD-3-Clause
// SSE2 version of ShiftedDivisor over many numerators (x86 baseline): four
// per step where every one of them takes the short path, the step's
// numerators one at a time otherwise (shifted_divide.cpp says how the short
// path is formed).
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/shifted_divide.h"
#include "fixedpoint/basic_ops.h"

namespace tovra::detect {

void shiftedDivideSse2(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept {
    const ShiftedDivisor::ShortPath p = d.shortPath();
    // Unsigned compares as signed ones with the top bit flipped.
    const __m128i flip = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    const __m128i limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(p.limit)), flip);
    const __m128i r = _mm_set1_epi32(p.reciprocal);
    // Counts of 64 or more give 0, as the shift >= 63 of the scalar path.
    const __m128i down = _mm_cvtsi32_si128(p.shift);
    const __m128i saturateFrom = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(p.saturateFrom)), flip);
    const __m128i up = _mm_cvtsi32_si128(p.leftShift);
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + k));
        if (_mm_movemask_epi8(_mm_cmplt_epi32(_mm_xor_si128(n, flip), limit)) != 0xFFFF) {
            for (int32_t i = k; i < k + 4; ++i) out[i] = d(x[i]);
            continue;
        }
        const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, r), down);
        const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), r), down);
        const __m128i v = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
        const __m128i inRange = _mm_cmplt_epi32(_mm_xor_si128(v, flip), saturateFrom);  // no saturation
        const __m128i q = _mm_or_si128(_mm_and_si128(inRange, _mm_sll_epi32(v, up)),
                                       _mm_andnot_si128(inRange, _mm_set1_epi32(fx::kMax32)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), q);
    }
    for (; k < count; ++k) out[k] = d(x[k]);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_X86
