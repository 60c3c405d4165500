// SPDX-License-Identifier: BSD-3-Clause
// AVX2 versions of the stable-tone detector's log spectrum and valley
// search and of the first frame detector's band levels (x86): compiled for
// AVX2 and taken at load time on processors that have it, in place of the
// SSE2 ones (detect/detect_dispatch.cpp). The logarithms take eight lanes
// per step; the normalisation is a per-lane shift by 30 - floor(log2 x) and
// the segments come from one gather. The valley search takes sixteen inner
// bins per step. Same results as the plain loops.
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
    // Overflow: a and b of one sign, the wrapped sum of the other (the sign
    // bit of (a ^ s) & (b ^ s), which the float blend reads).
    const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(a, s), _mm256_xor_si256(b, s));
    const __m256i clamp = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(0x7FFFFFFF));
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(s), _mm256_castsi256_ps(clamp), _mm256_castsi256_ps(overflow)));
}

// The logarithm of eight values, valid in the lanes of positive values (the
// others hold some value inside the table).
[[nodiscard]] inline Log2Lanes log2Avx2(__m256i x) noexcept {
    // floor(log2 x) from the exponent of x & ~(x >> 1) as a float: the same
    // top bit, and no two neighbouring ones below it, so the conversion
    // never rounds up to the next power of two.
    const __m256i top = _mm256_andnot_si256(_mm256_srli_epi32(x, 1), x);
    const __m256i biased = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(top)), 23);
    const __m256i e = _mm256_sub_epi32(biased, _mm256_set1_epi32(127));
    // Into [2^30, 2^31); lanes of non-positive x shift by more than 31 (to 0)
    // or by some smaller amount, and the mask keeps the index inside the table.
    const __m256i xn = _mm256_sllv_epi32(x, _mm256_sub_epi32(_mm256_set1_epi32(157), biased));
    const __m256i i = _mm256_and_si256(_mm256_srli_epi32(xn, 25), _mm256_set1_epi32(31));
    const __m256i a = _mm256_and_si256(_mm256_srli_epi32(xn, 10), _mm256_set1_epi32(0x7FFF));
    const __m256i s = _mm256_i32gather_epi32(reinterpret_cast<const int *>(kLog2Segments.data()), i, 4);
    // D in the low half of s, a in the low half with the high half zero:
    // the 16-bit multiply-add is the exact product D a < 2^26.
    return {e, _mm256_add_epi32(_mm256_srli_epi32(s, 16), _mm256_srli_epi32(_mm256_madd_epi16(s, a), 15))};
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

// logQ10 of eight sums, a sum <= 0 taken as 1 (both give 0).
[[nodiscard]] inline __m256i logQ10Avx2(__m256i sum) noexcept {
    const Log2Lanes l = log2Avx2(_mm256_max_epi32(sum, _mm256_set1_epi32(1)));
    return _mm256_add_epi32(_mm256_slli_epi32(l.exponent, 10), _mm256_srli_epi32(l.fraction, 5));
}

void logSpectrumAvx2(int32_t *prev, const int32_t *bins, int16_t *logQ10, int32_t count) noexcept {
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i b0 = load(bins + k);
        const __m256i b1 = load(bins + k + 8);
        const __m256i q0 = logQ10Avx2(addSat32Avx2(load(prev + k), b0));
        const __m256i q1 = logQ10Avx2(addSat32Avx2(load(prev + k + 8), b1));
        store(prev + k, b0);
        store(prev + k + 8, b1);
        // 0..31743: the saturating pack is exact; it packs within each
        // 128-bit half, which the permutation puts back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(logQ10 + k),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(q0, q1), 0xD8));
    }
    for (; k + 8 <= count; k += 8) {
        const __m256i b = load(bins + k);
        const __m256i q10 = logQ10Avx2(addSat32Avx2(load(prev + k), b));
        store(prev + k, b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(logQ10 + k),
                         _mm_packs_epi32(_mm256_castsi256_si128(q10), _mm256_extracti128_si256(q10, 1)));
    }
    logSpectrumPlain(prev + k, bins + k, logQ10 + k, count - k);
}

int32_t findValleysAvx2(const int16_t *logQ10, int32_t count, int16_t *valleys) noexcept {
    int32_t n = 0;
    if (logQ10[0] < logQ10[1]) valleys[n++] = 0;
    // The valleys among bins at .. at + 15 (reading at - 1 .. at + 16) whose
    // lanes are set in keep: two mask bits per lane, the lower one kept.
    const auto step = [&](int32_t at, uint32_t keep) {
        const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(logQ10 + at));
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(logQ10 + at - 1));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(logQ10 + at + 1));
        const __m256i m = _mm256_and_si256(_mm256_cmpgt_epi16(left, cur), _mm256_cmpgt_epi16(right, cur));
        for (uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(m)) & keep; bits != 0; bits &= bits - 1)
            valleys[n++] = static_cast<int16_t>(at + __builtin_ctz(bits) / 2);
    };
    int32_t i = 1;
    // Each step reads bins i - 1 .. i + 16, so it needs i + 16 <= count - 1.
    for (; i + 17 <= count; i += 16) step(i, 0x55555555u);
    // The last inner bins (fewer than sixteen) through one more step that
    // ends at bin count - 2, its lanes searched before dropped.
    if (i < count - 1 && count >= 18) {
        const int32_t at = count - 17;
        step(at, 0x55555555u << (2 * (i - at)));
        i = count - 1;
    }
    return valleysFrom(logQ10, count, i, valleys, n);
}

}  // namespace tovra::detect
#endif
