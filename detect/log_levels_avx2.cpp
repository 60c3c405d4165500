// SPDX-License-Identifier: BSD-3-Clause
// AVX2 versions of the stable-tone detector's log spectrum and the first
// frame detector's band levels (x86): compiled for AVX2 and taken at load
// time on processors that have it, in place of the SSE2 ones
// (detect/detect_dispatch.cpp). Eight lanes per step; the normalisation is a
// per-lane shift by 30 - floor(log2 x) and the segments come from one gather.
// Same results as the plain loops.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include <cstdint>

#include "detect/band_levels.h"
#include "detect/detect_kernels.h"
#include "detect/log_levels.h"
#include "fixedpoint/decibel.h"

namespace tovra::detect {
namespace {

struct Log2Lanes {
    __m256i exponent;
    __m256i fraction;
};

// a + b per lane, clamped to the int32 range.
[[nodiscard]] inline __m256i addSat32Avx2(__m256i a, __m256i b) noexcept {
    const __m256i s = _mm256_add_epi32(a, b);
    // Overflow: a and b of one sign, the wrapped sum of the other.
    const __m256i overflow =
        _mm256_srai_epi32(_mm256_andnot_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, s)), 31);
    const __m256i clamp = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(0x7FFFFFFF));
    return _mm256_blendv_epi8(s, clamp, overflow);
}

// The logarithm of eight values, valid in the lanes of positive values (the
// others hold some value inside the table).
[[nodiscard]] inline Log2Lanes log2Avx2(__m256i x) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    // floor(log2 x) from the exponent of the float nearest x, one lower where
    // x rounded up to a power of two, which is then above x (2^31 converts
    // back to INT32_MIN).
    const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(x));
    const __m256i pow2 =
        _mm256_cvttps_epi32(_mm256_castsi256_ps(_mm256_and_si256(bits, _mm256_set1_epi32(0x7F800000))));
    const __m256i roundedUp = _mm256_or_si256(_mm256_cmpgt_epi32(pow2, x), _mm256_cmpgt_epi32(zero, pow2));
    const __m256i e = _mm256_add_epi32(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127)),
                                       roundedUp);
    // Into [2^30, 2^31); lanes of non-positive x shift by more than 31 (to 0)
    // or by some smaller amount, and the mask keeps the index inside the table.
    const __m256i xn = _mm256_sllv_epi32(x, _mm256_sub_epi32(_mm256_set1_epi32(30), e));
    const __m256i i = _mm256_and_si256(_mm256_srli_epi32(xn, 25), _mm256_set1_epi32(31));
    const __m256i a = _mm256_and_si256(_mm256_srli_epi32(xn, 10), _mm256_set1_epi32(0x7FFF));
    const __m256i s = _mm256_i32gather_epi32(reinterpret_cast<const int *>(kLog2Segments.data()), i, 4);
    const __m256i L = _mm256_srli_epi32(s, 16);
    const __m256i D = _mm256_and_si256(s, _mm256_set1_epi32(0xFFFF));
    // D and a in the low halves, high halves zero: the 16-bit multiply-add is
    // the exact product D a < 2^26.
    return {e, _mm256_add_epi32(L, _mm256_srli_epi32(_mm256_madd_epi16(D, a), 15))};
}

inline __m256i load(const int32_t *p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store(int32_t *p, __m256i v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

}  // namespace

void bandLevelsAvx2(const int32_t *magnitude, int32_t *level, int32_t count) noexcept {
    const __m256i c = _mm256_set1_epi32(fx::kTenLog10Of2Q13);
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i x = load(magnitude + k);
        const Log2Lanes l = log2Avx2(x);
        // Exponent and fraction 0 for a magnitude <= 0; both products are
        // exact 16-bit multiply-adds (e - 9 is -9..21, the fraction < 2^15).
        const __m256i positive = _mm256_cmpgt_epi32(x, _mm256_setzero_si256());
        const __m256i e = _mm256_and_si256(l.exponent, positive);
        const __m256i f = _mm256_and_si256(l.fraction, positive);
        store(level + k, _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi32(e, _mm256_set1_epi32(9)), c),
                                          _mm256_srli_epi32(_mm256_madd_epi16(f, c), 15)));
    }
    bandLevelsPlain(magnitude + k, level + k, count - k);
}

void logSpectrumAvx2(int32_t *prev, const int32_t *bins, int16_t *logQ10, int32_t count) noexcept {
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i b = load(bins + k);
        const __m256i sum = addSat32Avx2(load(prev + k), b);
        store(prev + k, b);
        const Log2Lanes l = log2Avx2(sum);
        const __m256i q10 = _mm256_and_si256(
            _mm256_add_epi32(_mm256_slli_epi32(l.exponent, 10), _mm256_srli_epi32(l.fraction, 5)),
            _mm256_cmpgt_epi32(sum, _mm256_setzero_si256()));
        // 0..31743: the saturating pack is exact; it packs within each
        // 128-bit half, so the two halves' words are gathered by the extract.
        const __m128i packed =
            _mm_packs_epi32(_mm256_castsi256_si128(q10), _mm256_extracti128_si256(q10, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(logQ10 + k), packed);
    }
    logSpectrumPlain(prev + k, bins + k, logQ10 + k, count - k);
}

}  // namespace tovra::detect
#endif
