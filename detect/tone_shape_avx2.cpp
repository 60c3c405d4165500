// SPDX-License-Identifier: BSD-3-Clause
// AVX2 versions of the stable-tone detector's segment correlations (x86):
// rho^2 of eight segments at a time, the peak shapes with their
// correlations in the short form (tone_shape.h), and the time smoothing of
// the correlations sixteen bins a step, compiled for AVX2 and
// taken at load time on processors that have it
// (detect/detect_dispatch.cpp); other inputs take the SSE2 shapes. Same
// results as the plain loops.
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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detect/detect_kernels.h"
#include "detect/tone_shape.h"
#include "detect/tone_shape_lanes.h"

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

namespace {

inline __m128i load16(const int16_t *p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(int16_t *p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m256i load256(const void *p) noexcept { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
inline void store256(void *p, __m256i v) noexcept { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }

constexpr int32_t kOutside = kToneBins;    // segment index of the bins outside every segment

// The short form (tone_shape.h): true when the spectrum and the previous
// shapes lie in its bounds, with both copied into the padded rows.
[[nodiscard]] bool copyShortForm(const int16_t *logQ10, const int16_t *prev, int16_t *L, int16_t *P) noexcept {
    __m256i spectrum = _mm256_setzero_si256();
    __m256i shapes = _mm256_setzero_si256();
    for (int32_t k = 0; k < kToneBins; k += 16) {
        const __m256i l = load256(logQ10 + k);
        const __m256i p = load256(prev + k);
        spectrum = _mm256_or_si256(spectrum, l);
        // p + 4096 below 8192 as unsigned: p in [-4096, 4095].
        shapes = _mm256_or_si256(shapes, _mm256_add_epi16(p, _mm256_set1_epi16(kShortFormShapeBound)));
        store256(L + k, l);
        store256(P + k, p);
    }
    store16(L + kToneBins, _mm_setzero_si128());
    store16(P + kToneBins, _mm_setzero_si128());
    return _mm256_testz_si256(spectrum, _mm256_set1_epi16(INT16_MIN)) != 0 &&
           _mm256_testz_si256(shapes, _mm256_set1_epi16(static_cast<int16_t>(0xE000))) != 0;
}

// The short form's operations (tone_shape_lanes.h), in 128-bit lanes. The
// index row holds an int32 per bin (64 outside every segment); the rho^2 of
// eight slots at a time come from gathers of their sums, and each bin's
// correlation is gathered by its segment index (entry 64 is 0).
struct ShortFormAvx2 {
    using V = __m128i;
    using Index = __m256i;
    using Sums = __m128i;  // [dd, pp, dp, dp]
    struct Acc {
        __m128i dd, pp, dp;
    };
    struct Rows {
        alignas(32) int32_t slots[4 * kToneBins];  // at most 63 segments, rounded up to eight
        alignas(32) int32_t segment[kPadded];
    };
    static void begin(Rows &rows, int16_t *devRow) noexcept {
        for (int32_t k = 0; k < kPadded; k += 8) store256(rows.segment + k, _mm256_set1_epi32(kOutside));
        for (int32_t k = 0; k < kToneBins; k += 16) store256(devRow + k, _mm256_setzero_si256());
        store16(devRow + kToneBins, _mm_setzero_si128());
    }
    static V load(const int16_t *p) noexcept { return load16(p); }
    static V broadcast(const int16_t *p) noexcept { return _mm_set1_epi16(*p); }
    static V first(V v) noexcept { return _mm_broadcastw_epi16(v); }
    static V splat(int16_t v) noexcept { return _mm_set1_epi16(v); }
    static V lanes() noexcept { return _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7); }
    static V add(V a, V b) noexcept { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) noexcept { return _mm_sub_epi16(a, b); }
    static V mul(V a, V b) noexcept { return _mm_mullo_epi16(a, b); }
    static V less(V a, V b) noexcept { return _mm_cmplt_epi16(a, b); }
    static V mask(V v, V live) noexcept { return _mm_and_si128(v, live); }
    static V shr3(V v) noexcept { return _mm_srai_epi16(v, 3); }
    // floor(dL s / 2^15): the doubled high half of the product and the top
    // bit of its low half.
    static V chord(V steps, V dL) noexcept {
        const __m128i high = _mm_mulhi_epi16(steps, dL);
        return _mm_or_si128(_mm_add_epi16(high, high), _mm_srli_epi16(_mm_mullo_epi16(steps, dL), 15));
    }
    static void store(int16_t *p, V v) noexcept { store16(p, v); }
    static Index firstIndex() noexcept { return _mm256_setzero_si256(); }
    static Index nextIndex(Index i) noexcept { return _mm256_add_epi32(i, _mm256_set1_epi32(1)); }
    static void mark(Rows &rows, std::ptrdiff_t at, Index i) noexcept { store256(rows.segment + at, i); }
    static Acc products(V d, V p) noexcept { return {_mm_madd_epi16(d, d), _mm_madd_epi16(p, p), _mm_madd_epi16(d, p)}; }
    static Acc noSums() noexcept { return {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()}; }
    static void accumulate(Acc &s, V d, V p) noexcept {
        s.dd = _mm_add_epi32(s.dd, _mm_madd_epi16(d, d));
        s.pp = _mm_add_epi32(s.pp, _mm_madd_epi16(p, p));
        s.dp = _mm_add_epi32(s.dp, _mm_madd_epi16(d, p));
    }
    static Sums reduce(const Acc &s) noexcept {
        return _mm_hadd_epi32(_mm_hadd_epi32(s.dd, s.pp), _mm_hadd_epi32(s.dp, s.dp));
    }
    static void keep(int32_t *slot, Sums s) noexcept { _mm_store_si128(reinterpret_cast<__m128i *>(slot), s); }
    static void finish(Rows &rows, std::ptrdiff_t last, int32_t segments, int16_t *corr) noexcept {
        store256(rows.segment + last, _mm256_set1_epi32(kOutside));
        // Slots past the last segment up to a multiple of eight: sums of 0.
        for (int32_t i = segments; i % 8 != 0; ++i)
            _mm_store_si128(reinterpret_cast<__m128i *>(rows.slots + 4 * i), _mm_setzero_si128());
        alignas(32) int32_t rho2[kToneBins + 8];
        const __m256i stride = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
        const __m256i one = _mm256_set1_epi32(1);
        for (int32_t i = 0; i < segments; i += 8) {
            const int32_t *s = rows.slots + 4 * i;
            const __m256i dd = _mm256_add_epi32(_mm256_i32gather_epi32(s, stride, 4), one);
            const __m256i pp = _mm256_add_epi32(_mm256_i32gather_epi32(s + 1, stride, 4), one);
            const __m256i dp = _mm256_i32gather_epi32(s + 2, stride, 4);
            store256(rho2 + i, _mm256_cvtepi16_epi32(sat16Lanes(segmentRho2Lanes(dd, pp, dp))));
        }
        store256(rho2 + kOutside, _mm256_setzero_si256());
        for (int32_t k = 0; k < kToneBins; k += 16) {
            const __m256i lo = _mm256_i32gather_epi32(rho2, load256(rows.segment + k), 4);
            const __m256i hi = _mm256_i32gather_epi32(rho2, load256(rows.segment + k + 8), 4);
            store256(corr + k, _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8));
        }
    }
};

}  // namespace

void shapeAndCorrelationAvx2(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                             int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    shapeAndCorrelationShortForm<copyShortForm, shapeShortFormWith<ShortFormAvx2>, shapeAndCorrelationSse2>(prev, logQ10, valleys,
                                                                                          valleyCount, corr, dev);
}

// Sixteen bins per step: corr and the old value interleaved within each
// 128-bit half, so one 16-bit multiply-add per four bins forms the exact
// Q30 mix; the pack after the shift is exact and, working within the
// halves too, puts the bins back in order.
SmoothedSummary smoothCorrelationAvx2(int16_t *smoothed, const int16_t *corr) noexcept {
    const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(kOldWeightQ15) << 16) |
                                                                   static_cast<uint32_t>(kNewWeightQ15)));
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sum = _mm256_setzero_si256();
    __m256i largest = _mm256_setzero_si256();
    for (int32_t k = 0; k < kToneBins; k += 16) {
        const __m256i c = load256(corr + k);
        const __m256i o = load256(smoothed + k);
        const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(c, o), weights), 15);
        const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(c, o), weights), 15);
        const __m256i v = _mm256_packs_epi32(lo, hi);
        store256(smoothed + k, v);
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(v, ones));
        largest = _mm256_max_epi16(largest, v);
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    __m128i m = _mm_max_epi16(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0xB1));
    m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, 0xB1));
    return {_mm_cvtsi128_si32(s), static_cast<int16_t>(_mm_extract_epi16(m, 0))};
}

}  // namespace tovra::detect
#endif
