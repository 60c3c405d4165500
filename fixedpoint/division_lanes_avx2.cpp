// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the divisions (x86): compiled for AVX2 and taken at load
// time on processors that have it, in place of the SSE2 one
// (fixedpoint/fixedpoint_dispatch.cpp). Eight quotients at a time, every
// step of divideQ per lane, the final saturating shift included: vpmuldq
// gives the exact signed 64-bit products of the even lanes (the odd lanes
// from copies shifted into the even places), vpsllvd and vpsravd the
// per-lane shifts, and one gather the table seeds.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include "fixedpoint/division.h"
#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {
namespace {

[[nodiscard]] inline __m256i set1(int32_t v) noexcept { return _mm256_set1_epi32(v); }

// Leading sign count per lane, 0..31 (31 for 0 and -1), from a float
// exponent as in the SSE2 version: v = x ^ (x >> 31) with each bit that has
// a set bit just above it cleared converts without rounding up, so the
// exponent field is floor(log2 v) + 127; v = 0 gives 0, clamped to 31.
[[nodiscard]] inline __m256i leadingSigns(__m256i x) noexcept {
    const __m256i v = _mm256_xor_si256(x, _mm256_srai_epi32(x, 31));
    const __m256i sparse = _mm256_andnot_si256(_mm256_srli_epi32(v, 1), v);
    const __m256i field = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(sparse)), 23);
    return _mm256_min_epi32(_mm256_sub_epi32(set1(157), field), set1(31));
}

// low32((a * b) >> S) per lane, signed, 0 < S <= 32: bits S..S+31 of the
// exact products, the odd lanes' shifted up into place.
template <int S>
[[nodiscard]] inline __m256i mulShrLow(__m256i a, __m256i b) noexcept {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), S);
    const __m256i odd =
        _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), 32 - S);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// Eight quotients. qm29 is q - 29.
[[nodiscard]] inline __m256i quotient8(__m256i num, __m256i den, __m256i qm29) noexcept {
    // |den * 2^a| with |-2^31| clamped to 2^31 - 1 (the only value with the
    // top bit set after the wrapping absolute value); 0 for den = 0.
    const __m256i a = leadingSigns(den);
    __m256i D = _mm256_abs_epi32(_mm256_sllv_epi32(den, a));
    D = _mm256_sub_epi32(D, _mm256_srli_epi32(D, 31));

    const __m256i idx = _mm256_and_si256(_mm256_srli_epi32(D, 23), set1(127));
    const __m256i r0 = _mm256_i32gather_epi32(kInvQ30.data(), idx, 4);

    // The refinements as in detail::reciprocalQ31: (t r) >> 38 and >> 37 are
    // the high words shifted on (nested floors); r2 reaches 2^31 only at the
    // bottom of the range, which wraps to -2^31 and is pulled back to
    // 2^31 - 1 (no other r2 has the top bit set).
    const __m256i t0 = mulShrLow<23>(D, r0);
    const __m256i r1 = _mm256_sub_epi32(r0, _mm256_srai_epi32(mulShrLow<32>(t0, r0), 6));
    const __m256i t1 = mulShrLow<24>(D, r1);
    __m256i r2 = _mm256_sub_epi32(r1, _mm256_srai_epi32(mulShrLow<32>(t1, r1), 5));
    r2 = _mm256_sub_epi32(r2, _mm256_srli_epi32(r2, 31));

    // N = |num * 2^(b-1)| <= 2^30, R0 = (N r2) >> 31.
    const __m256i b = leadingSigns(num);
    const __m256i N = _mm256_abs_epi32(_mm256_srai_epi32(_mm256_sllv_epi32(num, b), 1));
    const __m256i R0 = mulShrLow<31>(N, r2);

    const __m256i neg = _mm256_andnot_si256(_mm256_cmpeq_epi32(den, _mm256_setzero_si256()),
                                            _mm256_srai_epi32(_mm256_xor_si256(num, den), 31));
    const __m256i R = _mm256_sub_epi32(_mm256_xor_si256(R0, neg), neg);

    // Divisor::scaled with e = q - 30 - (b - 1) + a taken to 16 bits. -32768
    // is a saturating left shift, which a count of 32 gives as well. Left
    // shifts saturate where shifting back does not return R (every R != 0
    // from 32 on, as vpsllvd gives 0 there); right shifts by 32 or more
    // leave R's sign like one by 31.
    const __m256i e16 =
        _mm256_srai_epi32(_mm256_slli_epi32(_mm256_add_epi32(qm29, _mm256_sub_epi32(a, b)), 16), 16);
    const __m256i left = _mm256_blendv_epi8(e16, set1(32), _mm256_cmpeq_epi32(e16, set1(-32768)));
    const __m256i shifted = _mm256_sllv_epi32(R, left);
    const __m256i exact = _mm256_cmpeq_epi32(_mm256_srav_epi32(shifted, left), R);
    const __m256i saturated = _mm256_xor_si256(set1(kMax32), _mm256_srai_epi32(R, 31));
    const __m256i up = _mm256_blendv_epi8(saturated, shifted, exact);
    const __m256i down = _mm256_srav_epi32(R, _mm256_sub_epi32(_mm256_setzero_si256(), e16));
    return _mm256_blendv_epi8(down, up, _mm256_cmpgt_epi32(left, _mm256_setzero_si256()));
}

}  // namespace

void divideEachAvx2(const int32_t *num, const int32_t *den, int16_t q, int32_t *out, int32_t n) noexcept {
    const __m256i qm29 = set1(int32_t{q} - 29);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k),
                            quotient8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(num + k)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(den + k)), qm29));
    if (k == n) return;
    // The last quotients through copies padded to eight.
    alignas(32) int32_t num8[8] = {}, den8[8] = {}, out8[8];
    for (int32_t i = k; i < n; ++i) {
        num8[i - k] = num[i];
        den8[i - k] = den[i];
    }
    _mm256_store_si256(reinterpret_cast<__m256i *>(out8),
                       quotient8(_mm256_load_si256(reinterpret_cast<const __m256i *>(num8)),
                                 _mm256_load_si256(reinterpret_cast<const __m256i *>(den8)), qm29));
    for (int32_t i = k; i < n; ++i) out[i] = out8[i - k];
}

}  // namespace tovra::fx
#endif
