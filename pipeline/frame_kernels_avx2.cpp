// AVX2 versions of analysis-synthesis kernels (x86-64): compiled for AVX2
// and taken at load time on processors that have it, in place of the SSE2
// ones (fixedpoint/cpu_features.h). Same results as the plain loops.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_SSE2)
#include <immintrin.h>

#include "pipeline/frame_kernels.h"

namespace tovra::pipeline {

// Width of the largest magnitude: the OR of wrapping absolute values
// (vpabsd leaves -2^31 as 0x80000000, which widthOfOr counts as 31).
int32_t peakWidthAvx2(const int32_t *x, int32_t count) noexcept {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const auto at = [x, k](int32_t i) {
            return _mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + k + i)));
        };
        acc0 = _mm256_or_si256(acc0, _mm256_or_si256(at(0), at(8)));
        acc1 = _mm256_or_si256(acc1, _mm256_or_si256(at(16), at(24)));
    }
    __m128i v = _mm_or_si128(_mm256_castsi256_si128(_mm256_or_si256(acc0, acc1)),
                             _mm256_extracti128_si256(_mm256_or_si256(acc0, acc1), 1));
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0xB1));
    uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    for (; k < count; ++k) bits |= x[k] < 0 ? 0u - static_cast<uint32_t>(x[k]) : static_cast<uint32_t>(x[k]);
    return widthOfOr(bits);
}

}  // namespace tovra::pipeline
#endif
