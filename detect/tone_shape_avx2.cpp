// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the stable-tone detector's segment correlations (x86):
// rho^2 of eight segments at a time, compiled for AVX2 and taken at load
// time on processors that have it (detect/detect_dispatch.cpp); the shapes
// themselves stay the SSE2 ones. Same results as segmentRho2 per segment.
//
// The engine's shifts by a signed count are per-lane shifts: a left shift
// saturates where shifting back does not restore the value, a right shift
// is arithmetic and fills with the sign from 32 bits on, as shrFloor32 does.
// norm32 comes from the exponent of the value converted to float (one lower
// where the conversion rounded up to the next power of two); a zero cross
// term gets 31 in place of 0, which changes nothing, its mantissa and
// product being 0 either way.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "detect/detect_kernels.h"
#include "detect/tone_shape.h"

namespace tovra::detect {
namespace {

// norm32 of values >= 0 (31 for 0): 30 - floor(log2 x).
[[nodiscard]] inline __m256i normNonNegative(__m256i x) noexcept {
    const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(x));
    // The power of two the float rounds to; 2^31 converts back to INT32_MIN.
    const __m256i pow2 =
        _mm256_cvttps_epi32(_mm256_castsi256_ps(_mm256_and_si256(bits, _mm256_set1_epi32(0x7F800000))));
    const __m256i roundedUp =
        _mm256_or_si256(_mm256_cmpgt_epi32(pow2, x), _mm256_cmpgt_epi32(_mm256_setzero_si256(), pow2));
    // 30 - (exponent - 127 + roundedUp), roundedUp being 0 or -1.
    const __m256i n = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_set1_epi32(157), _mm256_srli_epi32(bits, 23)),
                                       roundedUp);
    return _mm256_min_epi32(n, _mm256_set1_epi32(31));
}

// lShl(x, n) for n in [-31, 31].
[[nodiscard]] inline __m256i lShlAvx2(__m256i x, __m256i n) noexcept {
    const __m256i left = _mm256_sllv_epi32(x, n);  // 0 where n < 0
    const __m256i exact = _mm256_cmpeq_epi32(_mm256_srav_epi32(left, n), x);
    const __m256i clamp = _mm256_xor_si256(_mm256_srai_epi32(x, 31), _mm256_set1_epi32(0x7FFFFFFF));
    const __m256i saturated = _mm256_blendv_epi8(clamp, left, exact);
    const __m256i right = _mm256_srav_epi32(x, _mm256_sub_epi32(_mm256_setzero_si256(), n));
    return _mm256_blendv_epi8(right, saturated, _mm256_cmpgt_epi32(n, _mm256_setzero_si256()));
}

// Low 32 bits of (a b) >> 29, the exact signed 64-bit product, per lane.
[[nodiscard]] inline __m256i mulShr29(__m256i a, __m256i b) noexcept {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 29);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), 3);  // bits 29..60 high
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// segmentRho2 of eight segments (sDD, sPP >= 1), before the int16 saturation.
[[nodiscard, gnu::always_inline]] inline __m256i segmentRho2Lanes(__m256i sDD, __m256i sPP, __m256i sDP) noexcept {
    const __m256i e1 = normNonNegative(sDD);
    const __m256i e2 = normNonNegative(sPP);
    const __m256i h1 = _mm256_srai_epi32(_mm256_sllv_epi32(sDD, e1), 16);  // [16384, 32767]
    const __m256i h2 = _mm256_srai_epi32(_mm256_sllv_epi32(sPP, e2), 16);
    const __m256i P = _mm256_slli_epi32(_mm256_mullo_epi32(h1, h2), 1);  // [2^29, 2^31)

    const __m256i sh = _mm256_sub_epi32(_mm256_add_epi32(e1, e2), _mm256_set1_epi32(33));  // [-33, 27]
    const __m256i half = _mm256_srai_epi32(sh, 1);
    const __m256i u1 = lShlAvx2(sDP, half);
    const __m256i u2 = lShlAvx2(sDP, _mm256_sub_epi32(sh, half));

    // norm32 of P is 1 below 2^30, else 0.
    const __m256i e3 = _mm256_srli_epi32(_mm256_cmpgt_epi32(_mm256_set1_epi32(1 << 30), P), 31);
    const __m256i hP = _mm256_srai_epi32(_mm256_sllv_epi32(P, e3), 16);  // [16384, 32767]

    // quotientQ15 per lane.
    const __m256i slot = _mm256_sub_epi32(_mm256_srai_epi32(hP, 8), _mm256_set1_epi32(64));
    const __m256i y0 = _mm256_i32gather_epi32(kQuotientSeed.data(), slot, 4);
    const __m256i limit = _mm256_set1_epi32(int32_t{1} << 29);
    const __m256i err = _mm256_sub_epi32(limit, _mm256_mullo_epi32(hP, y0));
    __m256i q = _mm256_add_epi32(y0, mulShr29(y0, err));
    // (q + 1) hP <= 2^29: the compare's all-ones lanes are -1, subtracted.
    const __m256i above = _mm256_add_epi32(limit, _mm256_set1_epi32(1));
    const __m256i one = _mm256_set1_epi32(1);
    q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(above, _mm256_mullo_epi32(_mm256_add_epi32(q, one), hP)));
    q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(above, _mm256_mullo_epi32(_mm256_add_epi32(q, one), hP)));
    q = _mm256_min_epi32(q, _mm256_set1_epi32(32767));

    // The low 16 bits of each scaled cross term: with u1's high half cleared
    // the 16-bit multiply-add is their exact product; doubled, only
    // -32768 * -32768 wraps (to INT32_MIN, which no other product gives)
    // and is saturated.
    const __m256i t = _mm256_madd_epi16(_mm256_and_si256(u1, _mm256_set1_epi32(0xFFFF)), u2);
    __m256i num = _mm256_add_epi32(t, t);
    num = _mm256_xor_si256(num, _mm256_cmpeq_epi32(num, _mm256_set1_epi32(INT32_MIN)));
    const __m256i e4 = normNonNegative(_mm256_xor_si256(num, _mm256_srai_epi32(num, 31)));
    const __m256i mantissa = _mm256_srai_epi32(_mm256_sllv_epi32(num, e4), 16);  // int16 range
    const __m256i count = _mm256_add_epi32(_mm256_sub_epi32(_mm256_set1_epi32(13), e3), e4);  // [12, 44]
    return _mm256_srav_epi32(_mm256_mullo_epi32(mantissa, q), count);
}

// int16 saturation of eight lanes, in order.
[[nodiscard]] inline __m128i sat16Lanes(__m256i v) noexcept {
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

inline __m256i load(const int32_t *p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

}  // namespace

void segmentRho2Avx2(const int32_t *sDD, const int32_t *sPP, const int32_t *sDP, int16_t *rho2,
                     int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rho2 + i),
                         sat16Lanes(segmentRho2Lanes(load(sDD + i), load(sPP + i), load(sDP + i))));
    if (i < count) {
        // The last segments through one masked step; the lanes past them
        // read energies of 1.
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i one = _mm256_set1_epi32(1);
        const __m256i dd = _mm256_blendv_epi8(one, _mm256_maskload_epi32(sDD + i, live), live);
        const __m256i pp = _mm256_blendv_epi8(one, _mm256_maskload_epi32(sPP + i, live), live);
        const __m256i dp = _mm256_maskload_epi32(sDP + i, live);
        alignas(16) int16_t tail[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(tail), sat16Lanes(segmentRho2Lanes(dd, pp, dp)));
        std::memcpy(rho2 + i, tail, sizeof(int16_t) * static_cast<size_t>(count - i));
    }
}

}  // namespace tovra::detect
#endif
