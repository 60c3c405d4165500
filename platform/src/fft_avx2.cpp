// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the transform (x86-64), compiled for AVX2 and taken at
// load time on processors that have it: the SSE4.1 arithmetic on 8 lanes.
// _mm256_mul_epi32 forms exact 64-bit products of the even lanes; the odd
// lanes are moved down for a second one; each gets + 2^30 and the shift by
// 31, giving the rounded Q31 product (a * w + 2^30) >> 31 in every lane.
// Transforms shorter than 64 points, and a real forward shorter than 128,
// run on the plain passes.
#if defined(__x86_64__)
#include <immintrin.h>

#include "fft_vector.h"

namespace vesk::fft {
namespace {

struct Avx2Ops {
    static constexpr int32_t kRegisters = 16;
    static constexpr int32_t kLanes = 8;
    using R = __m256i;
    struct Tw {
        __m256i even;  // w in the even lanes
        __m256i odd;   // the odd lanes moved down
    };
    struct Count {
        __m128i n;      // shift count
        __m128i nLess;  // n - 1, for the rounding bit
        __m256i half;     // 2^(n-1), the rounding term
    };

    VESK_INLINE static R zero() { return _mm256_setzero_si256(); }
    VESK_INLINE static R load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    VESK_INLINE static void store(int32_t* p, R v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    VESK_INLINE static void load4(const int32_t* p, R& a, R& b, R& c, R& d) {
        a = load(p);
        b = load(p + 8);
        c = load(p + 16);
        d = load(p + 24);
    }
    VESK_INLINE static R add(R a, R b) { return _mm256_add_epi32(a, b); }
    VESK_INLINE static R sub(R a, R b) { return _mm256_sub_epi32(a, b); }
    VESK_INLINE static R mul(R a, Tw w) {
        const __m256i round = _mm256_set1_epi64x(int64_t{1} << 30);
        const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, w.even), round), 31);
        const __m256i odd =
            _mm256_slli_epi64(_mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), w.odd), round), 1);
        return _mm256_blend_epi32(even, odd, 0xAA);
    }
    VESK_INLINE static Tw loadTw(const int32_t* p) {
        const __m256i w = load(p);
        return {w, _mm256_srli_epi64(w, 32)};
    }
    VESK_INLINE static Tw loadDupTw(const int32_t* p) { return dupTw(*p); }
    VESK_INLINE static Tw dupTw(int32_t w) {
        const __m256i v = _mm256_set1_epi32(w);
        return {v, v};
    }
    // a + b = (a ^ b) + 2 (a & b) and a - b = (a ^ b) - 2 (~a & b), exactly:
    // half of either is (a ^ b) >> 1 plus or minus the carry term, with no
    // sum that can overflow; the shift is shared by hadd(a, b) and hsub(b, a).
    VESK_INLINE static R hadd(R a, R b) {
        return _mm256_add_epi32(_mm256_srai_epi32(_mm256_xor_si256(a, b), 1), _mm256_and_si256(a, b));
    }
    VESK_INLINE static R hsub(R a, R b) {
        return _mm256_sub_epi32(_mm256_srai_epi32(_mm256_xor_si256(a, b), 1), _mm256_andnot_si256(a, b));
    }
    VESK_INLINE static R reverse(R v) {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    // The four 64-bit complex values reversed; psignd negates modulo 2^32
    // (INT32_MIN stays), as 0 - x does.
    VESK_INLINE static R conjReversed(R v) {
        return _mm256_sign_epi32(_mm256_permute4x64_epi64(v, 0x1B), _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1));
    }
    VESK_INLINE static Count makeCount(int32_t n) {
        return {_mm_cvtsi32_si128(n), _mm_cvtsi32_si128(n > 0 ? n - 1 : 0), _mm256_set1_epi32(n > 0 ? 1 << (n - 1) : 0)};
    }
    VESK_INLINE static R shiftLeft(R v, Count n) { return _mm256_sll_epi32(v, n.n); }
    // (v + 2^(n-1)) >> n, for values the plan keeps well inside int32.
    VESK_INLINE static R shiftRight(R v, Count n) { return _mm256_sra_epi32(_mm256_add_epi32(v, n.half), n.n); }
    // (v >> n) + bit n-1 of v: the same rounding without forming v + 2^(n-1).
    VESK_INLINE static R shiftRightAny(R v, Count n) {
        return _mm256_add_epi32(_mm256_sra_epi32(v, n.n), _mm256_and_si256(_mm256_sra_epi32(v, n.nLess), _mm256_set1_epi32(1)));
    }
    VESK_INLINE static R absWrap(R v) { return _mm256_abs_epi32(v); }
    VESK_INLINE static R bitOr(R a, R b) { return _mm256_or_si256(a, b); }
    VESK_INLINE static InputSummary orPairs(R v) {
        __m128i h = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        h = _mm_or_si128(h, _mm_shuffle_epi32(h, 0x4E));
        return {static_cast<uint32_t>(_mm_cvtsi128_si32(h)), static_cast<uint32_t>(_mm_extract_epi32(h, 1))};
    }
    VESK_INLINE static void load2(const int32_t* p, R& re, R& im) {
        const __m256 a = _mm256_castsi256_ps(load(p)), b = _mm256_castsi256_ps(load(p + 8));
        // Per 128-bit half: r0 r1 r4 r5 | r2 r3 r6 r7, then the 64-bit pairs in order.
        re = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
        im = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
    }
    VESK_INLINE static void store2(int32_t* p, R re, R im) {
        const __m256i lo = _mm256_unpacklo_epi32(re, im), hi = _mm256_unpackhi_epi32(re, im);
        store(p, _mm256_permute2x128_si256(lo, hi, 0x20));
        store(p + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    VESK_INLINE static void loadEven(const int32_t* p, R& re, R& im) {
        const __m256 v0 = _mm256_castsi256_ps(load(p)), v1 = _mm256_castsi256_ps(load(p + 8));
        const __m256 v2 = _mm256_castsi256_ps(load(p + 16)), v3 = _mm256_castsi256_ps(load(p + 24));
        const __m256 t0 = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 t1 = _mm256_shuffle_ps(v2, v3, _MM_SHUFFLE(2, 0, 2, 0));
        // Lanes hold samples j = 0 2 4 6 | 1 3 5 7: put them in order.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        re = _mm256_permutevar8x32_epi32(_mm256_castps_si256(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0))), order);
        im = _mm256_permutevar8x32_epi32(_mm256_castps_si256(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1))), order);
    }
    // out[8j + r] = y_r[j]: the 8x8 transpose, two 4x4 ones per 128-bit half
    // and the halves exchanged.
    VESK_INLINE static void storeTransposed8(int32_t* p, R y0, R y1, R y2, R y3, R y4, R y5, R y6, R y7) {
        const __m256i t0 = _mm256_unpacklo_epi32(y0, y1), t1 = _mm256_unpackhi_epi32(y0, y1);
        const __m256i t2 = _mm256_unpacklo_epi32(y2, y3), t3 = _mm256_unpackhi_epi32(y2, y3);
        const __m256i t4 = _mm256_unpacklo_epi32(y4, y5), t5 = _mm256_unpackhi_epi32(y4, y5);
        const __m256i t6 = _mm256_unpacklo_epi32(y6, y7), t7 = _mm256_unpackhi_epi32(y6, y7);
        const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        store(p, _mm256_permute2x128_si256(u0, u4, 0x20));
        store(p + 8, _mm256_permute2x128_si256(u1, u5, 0x20));
        store(p + 16, _mm256_permute2x128_si256(u2, u6, 0x20));
        store(p + 24, _mm256_permute2x128_si256(u3, u7, 0x20));
        store(p + 32, _mm256_permute2x128_si256(u0, u4, 0x31));
        store(p + 40, _mm256_permute2x128_si256(u1, u5, 0x31));
        store(p + 48, _mm256_permute2x128_si256(u2, u6, 0x31));
        store(p + 56, _mm256_permute2x128_si256(u3, u7, 0x31));
    }
};

constexpr int32_t kAvx2MinOrder = 6;      // 64 points: a first-pass row of 8
constexpr int32_t kAvx2MinRealOrder = 7;  // its half-length transform reaches kAvx2MinOrder

}  // namespace

InputSummary summariseAvx2(const int32_t* src, int32_t n) noexcept {
    return n >= 4 * Avx2Ops::kLanes ? VectorFft<Avx2Ops>::summarise(src, n) : summarisePlain(src, n);
}

void runAvx2(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept {
    if (plan.order < kAvx2MinOrder || (plan.realInput && plan.order + 1 < kAvx2MinRealOrder)) {
        runPlain(plan, src, dst, work);
    } else {
        VectorFft<Avx2Ops>::run(plan, src, dst, work);
    }
}

}  // namespace vesk::fft
#endif
