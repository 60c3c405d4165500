// The divisions of division_lanes.h: the plain loop, the NEON and SSE2
// bodies and the x86-64 load-time choice.
#include "fixedpoint/division_lanes.h"

#include <cstddef>

#include "fixedpoint/division.h"

namespace tovra::fx {

void divideEachPlain(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                     int32_t n) noexcept {
    for (int32_t k = 0; k < n; ++k) out[k] = divideQ(num[k], den[k], q);
}

#if defined(ANR_SIMD_NEON)

namespace {

// low32((a * b) >> s) for 0 < s <= 32 per lane: the narrowing shift keeps
// bits s..s+31 of the exact 64-bit products.
template <int S>
[[nodiscard]] inline int32x4_t mulShrLow(int32x4_t a, int32x4_t b) noexcept {
    const int32x2_t lo = vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), S);
    return vshrn_high_n_s64(lo, vmull_high_s32(a, b), S);
}

// Four quotients. qm30 is q - 30.
[[nodiscard]] inline int32x4_t quotient4(int32x4_t num, int32x4_t den, int32x4_t qm30) noexcept {
    // D = |den * 2^a|, |-2^31| clamped to 2^31 - 1 (the saturating absolute
    // value); den = 0 gives a = 31 and D = 0, as leadingSigns32 does.
    const int32x4_t a = vclsq_s32(den);
    const int32x4_t D = vqabsq_s32(vshlq_s32(den, a));

    // The seed, one table load per lane (D >> 23 is 128..255, or 0).
    const uint32x4_t idx = vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(D), 23), vdupq_n_u32(127));
    int32x4_t r0 = vdupq_n_s32(0);
    r0 = vld1q_lane_s32(&kInvQ30[vgetq_lane_u32(idx, 0)], r0, 0);
    r0 = vld1q_lane_s32(&kInvQ30[vgetq_lane_u32(idx, 1)], r0, 1);
    r0 = vld1q_lane_s32(&kInvQ30[vgetq_lane_u32(idx, 2)], r0, 2);
    r0 = vld1q_lane_s32(&kInvQ30[vgetq_lane_u32(idx, 3)], r0, 3);

    // (t * r) >> 38 is ((t * r) >> 31) >> 7 (nested floors), and the doubling
    // high-half multiply gives (t * r) >> 31 exactly: r > 0, so the one
    // saturating case (both -2^31) never occurs. r1 stays far inside int32
    // (see detail::reciprocalQ31); r2 can reach 2^31, which the saturating
    // subtraction clamps to 2^31 - 1 like the scalar form.
    const int32x4_t t0 = mulShrLow<23>(D, r0);
    const int32x4_t r1 = vsubq_s32(r0, vshrq_n_s32(vqdmulhq_s32(t0, r0), 7));
    const int32x4_t t1 = mulShrLow<24>(D, r1);
    const int32x4_t r2 = vqsubq_s32(r1, vshrq_n_s32(vqdmulhq_s32(t1, r1), 6));

    // N = |num * 2^(b-1)| <= 2^30; R0 = (N * r2) >> 31 with both factors >= 0.
    const int32x4_t b = vclsq_s32(num);
    const int32x4_t N = vabsq_s32(vshrq_n_s32(vshlq_s32(num, b), 1));
    const int32x4_t R0 = vqdmulhq_s32(N, r2);

    // Negated where the signs differ and den != 0.
    const int32x4_t neg = vandq_s32(vshrq_n_s32(veorq_s32(num, den), 31),
                                    vreinterpretq_s32_u32(vtstq_s32(den, den)));
    const int32x4_t R = vsubq_s32(veorq_s32(R0, neg), neg);

    // e = q - 30 - (b - 1) + a in 16 bits. Taking e - 1 = q - 30 + a - b into
    // 16 bits and adding 1 back gives e for every count except -32768, which
    // becomes +32768: the saturating left shift the engine's right shift makes
    // of it. Clamped to +-32, the saturating shift (flooring for negative
    // counts) gives every result: any R != 0 saturates from 32 up, and a
    // right shift by 32 leaves R's sign like one by 31.
    const int32x4_t em1 = vaddq_s32(qm30, vsubq_s32(a, b));
    int32x4_t e = vaddq_s32(vshrq_n_s32(vshlq_n_s32(em1, 16), 16), vdupq_n_s32(1));
    e = vminq_s32(vmaxq_s32(e, vdupq_n_s32(-32)), vdupq_n_s32(32));
    return vqshlq_s32(R, e);
}

}  // namespace

void divideEachNeon(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                    int32_t n) noexcept {
    const int32x4_t qm30 = vdupq_n_s32(int32_t{q} - 30);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4)
        vst1q_s32(out + k, quotient4(vld1q_s32(num + k), vld1q_s32(den + k), qm30));
    for (; k < n; ++k) out[k] = divideQ(num[k], den[k], q);
}

#elif defined(ANR_SIMD_SSE2)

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

#endif

}  // namespace tovra::fx

#if defined(TOVRA_X86_WIDER)
// The version for this processor, chosen once by the dynamic linker.
extern "C" {
TOVRA_X86_RESOLVER auto tovra_resolve_fx_divide_each() -> decltype(&tovra::fx::divideEachSse2) {
    return tovra::cpu::hasAvx2() ? tovra::fx::divideEachAvx2 : tovra::fx::divideEachSse2;
}
}

namespace tovra::fx {

void divideEachX86(const int32_t *num, const int32_t *den, int16_t q, int32_t *out, int32_t n) noexcept
    __attribute__((ifunc("tovra_resolve_fx_divide_each")));

}  // namespace tovra::fx
#endif
