// SPDX-License-Identifier: BSD-3-Clause
// SSE4.1 version of the transform (x86-64), compiled for SSE4.1 and taken
// at load time on processors that have it. SSE has no rounded Q31 product:
// _mm_mul_epi32 forms the exact 64-bit products of the even lanes, the odd
// lanes are moved down for a second one, and each gets + 2^30 and the
// shift by 31, giving (a * w + 2^30) >> 31 in every lane.
#if defined(__x86_64__)
#include <smmintrin.h>

#include "fft_vector.h"

namespace vesk::fft {
namespace {

struct Sse41Ops {
    static constexpr int32_t kRegisters = 16;
    static constexpr int32_t kLanes = 4;
    using R = __m128i;
    struct Tw {
        __m128i even;  // w in lanes 0 and 2
        __m128i odd;   // lanes 1 and 3 moved to 0 and 2
    };
    struct Count {
        __m128i n;      // shift count
        __m128i nLess;  // n - 1, for the rounding bit
        __m128i half;     // 2^(n-1), the rounding term
    };

    VESK_INLINE static R zero() { return _mm_setzero_si128(); }
    VESK_INLINE static R load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    VESK_INLINE static void store(int32_t* p, R v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    VESK_INLINE static void load4(const int32_t* p, R& a, R& b, R& c, R& d) {
        a = load(p);
        b = load(p + 4);
        c = load(p + 8);
        d = load(p + 12);
    }
    VESK_INLINE static R add(R a, R b) { return _mm_add_epi32(a, b); }
    VESK_INLINE static R sub(R a, R b) { return _mm_sub_epi32(a, b); }
    VESK_INLINE static R mul(R a, Tw w) {
        const __m128i round = _mm_set1_epi64x(int64_t{1} << 30);
        const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(a, w.even), round), 31);
        const __m128i odd = _mm_slli_epi64(_mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(a, 32), w.odd), round), 1);
        return _mm_blend_epi16(even, odd, 0xCC);
    }
    VESK_INLINE static Tw loadTw(const int32_t* p) {
        const __m128i w = load(p);
        return {w, _mm_srli_epi64(w, 32)};
    }
    VESK_INLINE static Tw loadDupTw(const int32_t* p) { return dupTw(*p); }
    VESK_INLINE static Tw dupTw(int32_t w) {
        const __m128i v = _mm_set1_epi32(w);
        return {v, v};
    }
    // floor((a + b) / 2) = (a >> 1) + (b >> 1) + (a & b & 1);
    // floor((a - b) / 2) = (a >> 1) - (b >> 1) - (~a & b & 1).
    // a + b = (a ^ b) + 2 (a & b) and a - b = (a ^ b) - 2 (~a & b), exactly:
    // half of either is (a ^ b) >> 1 plus or minus the carry term, with no
    // sum that can overflow; the shift is shared by hadd(a, b) and hsub(b, a).
    VESK_INLINE static R hadd(R a, R b) {
        return _mm_add_epi32(_mm_srai_epi32(_mm_xor_si128(a, b), 1), _mm_and_si128(a, b));
    }
    VESK_INLINE static R hsub(R a, R b) {
        return _mm_sub_epi32(_mm_srai_epi32(_mm_xor_si128(a, b), 1), _mm_andnot_si128(a, b));
    }
    VESK_INLINE static R reverse(R v) { return _mm_shuffle_epi32(v, 0x1B); }
    // psignd negates modulo 2^32 (INT32_MIN stays), as 0 - x does.
    VESK_INLINE static R conjReversed(R v) { return _mm_sign_epi32(_mm_shuffle_epi32(v, 0x4E), _mm_setr_epi32(1, -1, 1, -1)); }
    VESK_INLINE static Count makeCount(int32_t n) {
        return {_mm_cvtsi32_si128(n), _mm_cvtsi32_si128(n > 0 ? n - 1 : 0), _mm_set1_epi32(n > 0 ? 1 << (n - 1) : 0)};
    }
    VESK_INLINE static R shiftLeft(R v, Count n) { return _mm_sll_epi32(v, n.n); }
    // (v >> n) + bit n-1 of v: rounding half up without forming v + 2^(n-1).
    // (v + 2^(n-1)) >> n, for values the plan keeps well inside int32.
    VESK_INLINE static R shiftRight(R v, Count n) { return _mm_sra_epi32(_mm_add_epi32(v, n.half), n.n); }
    // (v >> n) + bit n-1 of v: the same rounding without forming v + 2^(n-1).
    VESK_INLINE static R shiftRightAny(R v, Count n) {
        return _mm_add_epi32(_mm_sra_epi32(v, n.n), _mm_and_si128(_mm_sra_epi32(v, n.nLess), _mm_set1_epi32(1)));
    }
    VESK_INLINE static R absWrap(R v) { return _mm_abs_epi32(v); }
    VESK_INLINE static R bitOr(R a, R b) { return _mm_or_si128(a, b); }
    VESK_INLINE static InputSummary orPairs(R v) {
        v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0x4E));
        return {static_cast<uint32_t>(_mm_cvtsi128_si32(v)), static_cast<uint32_t>(_mm_extract_epi32(v, 1))};
    }
    VESK_INLINE static void load2(const int32_t* p, R& re, R& im) {
        const __m128 a = _mm_castsi128_ps(load(p)), b = _mm_castsi128_ps(load(p + 4));
        re = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        im = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    VESK_INLINE static void store2(int32_t* p, R re, R im) {
        store(p, _mm_unpacklo_epi32(re, im));
        store(p + 4, _mm_unpackhi_epi32(re, im));
    }
    VESK_INLINE static void loadEven(const int32_t* p, R& re, R& im) {
        const __m128 v0 = _mm_castsi128_ps(load(p)), v1 = _mm_castsi128_ps(load(p + 4));
        const __m128 v2 = _mm_castsi128_ps(load(p + 8)), v3 = _mm_castsi128_ps(load(p + 12));
        const __m128 t0 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));  // p0 p2 p4 p6
        const __m128 t1 = _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(2, 0, 2, 0));  // p8 p10 p12 p14
        re = _mm_castps_si128(_mm_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)));
        im = _mm_castps_si128(_mm_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    // out[8j + r] = y_r[j]: the 4x4 transposes of y0..y3 and y4..y7 give the
    // two halves of each group of eight.
    VESK_INLINE static void storeTransposed8(int32_t* p, R y0, R y1, R y2, R y3, R y4, R y5, R y6, R y7) {
        const auto half = [](int32_t* out, R a, R b, R c, R d) {
            const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
            const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
            store(out, _mm_unpacklo_epi64(t0, t1));
            store(out + 8, _mm_unpackhi_epi64(t0, t1));
            store(out + 16, _mm_unpacklo_epi64(t2, t3));
            store(out + 24, _mm_unpackhi_epi64(t2, t3));
        };
        half(p, y0, y1, y2, y3);
        half(p + 4, y4, y5, y6, y7);
    }
};

}  // namespace

InputSummary summariseSse41(const int32_t* src, int32_t n) noexcept {
    return VectorFft<Sse41Ops>::summarise(src, n);
}

void runSse41(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept {
    VectorFft<Sse41Ops>::run(plan, src, dst, work);
}

}  // namespace vesk::fft
#endif
