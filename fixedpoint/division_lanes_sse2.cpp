// SPDX-License-Identifier: BSD-3-Clause
// SSE2 version of the divisions (fixedpoint/fixedpoint_kernels.h) (x86 baseline):
// everything up to the final shift four lanes at a time (the counts from
// float exponents, the shifts and products from unsigned 32 x 32
// multiplies), the final shift per lane, having no per-lane variable shifts.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include <cstddef>

#include "fixedpoint/division.h"
#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {

namespace {

// Leading sign count per lane, 0..31 (31 for 0 and -1), from a float
// exponent. v = x ^ (x >> 31) >= 0 has the count plus one leading zero.
// Clearing each bit that has a set bit just above it keeps v's leading bit
// and leaves no two adjacent ones, so the conversion cannot round up to the
// next power of two: the exponent field is floor(log2 v) + 127, and the
// count is 157 minus it. v = 0 gives the field 0, clamped to 31.
[[nodiscard]] inline __m128i leadingSigns(__m128i x) noexcept {
    const __m128i v = _mm_xor_si128(x, _mm_srai_epi32(x, 31));
    const __m128i sparse = _mm_andnot_si128(_mm_srli_epi32(v, 1), v);
    const __m128i field = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(sparse)), 23);
    // 157 - field lies in 0..157: a 16-bit minimum does for the 32-bit one.
    return _mm_min_epi16(_mm_sub_epi32(_mm_set1_epi32(157), field), _mm_set1_epi32(31));
}

// 2^k per lane for k in 0..31, built as a float; 2^31 is out of range of
// the conversion, whose result 0x80000000 is 2^31 modulo 2^32.
[[nodiscard]] inline __m128i pow2(__m128i k) noexcept {
    const __m128i bits = _mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23);
    return _mm_cvttps_epi32(_mm_castsi128_ps(bits));
}

// Dwords 0 and 2 of even and of odd, interleaved: lanes 0, 1, 2, 3.
[[nodiscard]] inline __m128i joinLow(__m128i even, __m128i odd) noexcept {
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

// a * b modulo 2^32 (the low word is the same signed or unsigned).
[[nodiscard]] inline __m128i mulLow(__m128i a, __m128i b) noexcept {
    return joinLow(_mm_mul_epu32(a, b), _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)));
}

// low32((a * b) >> S) for a, b in [0, 2^31), 0 < S <= 32.
template <int S>
[[nodiscard]] inline __m128i mulShrLow(__m128i a, __m128i b) noexcept {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, b), S);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)), S);
    return joinLow(even, odd);
}

// floor(t * r / 2^32) for signed t and r in [0, 2^31): the unsigned product
// of t's bit pattern is t r + 2^32 r for negative t, so its high word is r
// too large there.
[[nodiscard]] inline __m128i mulHighByPositive(__m128i t, __m128i r) noexcept {
    const __m128i even = _mm_mul_epu32(t, r);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(t, 32), _mm_srli_epi64(r, 32));
    const __m128i high = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x0D), _mm_shuffle_epi32(odd, 0x0D));
    return _mm_sub_epi32(high, _mm_and_si128(r, _mm_srai_epi32(t, 31)));
}

// Four signed quotients before the final shift, and their counts
// e = q - 30 - (b - 1) + a (as int32; the caller takes the low 16 bits).
inline void quotient4(__m128i num, __m128i den, __m128i qm29, __m128i &R, __m128i &e) noexcept {
    const __m128i a = leadingSigns(den);
    // |den * 2^a| with |-2^31| clamped to 2^31 - 1 (the only value with the
    // top bit set after the wrapping negation); 0 for den = 0.
    __m128i D = simd::absWrap32(mulLow(den, pow2(a)));
    D = _mm_sub_epi32(D, _mm_srli_epi32(D, 31));

    const __m128i idx = _mm_and_si128(_mm_srli_epi32(D, 23), _mm_set1_epi32(127));
    const __m128i r0 = _mm_setr_epi32(kInvQ30[static_cast<size_t>(_mm_extract_epi16(idx, 0))],
                                      kInvQ30[static_cast<size_t>(_mm_extract_epi16(idx, 2))],
                                      kInvQ30[static_cast<size_t>(_mm_extract_epi16(idx, 4))],
                                      kInvQ30[static_cast<size_t>(_mm_extract_epi16(idx, 6))]);

    // The refinements as in detail::reciprocalQ31: (t r) >> 38 and >> 37
    // are the high words shifted on (nested floors); r2 reaches 2^31 only at
    // the bottom of the range, which wraps to -2^31 and is pulled back to
    // 2^31 - 1 (no other r2 has the top bit set).
    const __m128i t0 = mulShrLow<23>(D, r0);
    const __m128i r1 = _mm_sub_epi32(r0, _mm_srai_epi32(mulHighByPositive(t0, r0), 6));
    const __m128i t1 = mulShrLow<24>(D, r1);
    __m128i r2 = _mm_sub_epi32(r1, _mm_srai_epi32(mulHighByPositive(t1, r1), 5));
    r2 = _mm_sub_epi32(r2, _mm_srli_epi32(r2, 31));

    // N = |num * 2^(b-1)| <= 2^30, R0 = (N r2) >> 31.
    const __m128i b = leadingSigns(num);
    const __m128i N = simd::absWrap32(_mm_srai_epi32(mulLow(num, pow2(b)), 1));
    const __m128i R0 = mulShrLow<31>(N, r2);

    const __m128i neg = _mm_andnot_si128(_mm_cmpeq_epi32(den, _mm_setzero_si128()),
                                         _mm_srai_epi32(_mm_xor_si128(num, den), 31));
    R = _mm_sub_epi32(_mm_xor_si128(R0, neg), neg);
    e = _mm_add_epi32(qm29, _mm_sub_epi32(a, b));
}

}  // namespace

void divideEachSse2(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                    int32_t n) noexcept {
    const __m128i qm29 = _mm_set1_epi32(int32_t{q} - 29);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128i R, e;
        quotient4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(num + k)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(den + k)), qm29, R, e);
        alignas(16) int32_t rs[4];
        alignas(16) int32_t es[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(rs), R);
        _mm_store_si128(reinterpret_cast<__m128i *>(es), e);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) out[k + i] = Divisor::scaled(rs[i], static_cast<int16_t>(es[i]));
    }
    for (; k < n; ++k) out[k] = divideQ(num[k], den[k], q);
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_X86
