// AVX2 band magnitudes (x86-64), eight bands at a time: compiled for AVX2
// and used by the version of BinToBand taken at load time on processors that
// have it (fixedpoint/cpu_features.h). Same results as bandMagnitudesPlain.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_SSE2)
#include <immintrin.h>

#include <array>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/square_root.h"
#include "spectrum/band_mapping.h"

using namespace tovra::fx;

namespace {

// Square-root segment k (0..23) as one 32-bit entry: table entry k in the
// low half, entry k + 1 in the high half; three registers of eight.
struct SqrtSegments {
    alignas(32) uint32_t entries[24];
};
constexpr SqrtSegments makeSqrtSegments() noexcept {
    SqrtSegments s{};
    for (int32_t k = 0; k < 24; ++k)
        s.entries[k] = uint32_t{kSqrtTable[k]} | (uint32_t{kSqrtTable[k + 1]} << 16);
    return s;
}
constexpr SqrtSegments kSegments = makeSqrtSegments();

inline __m256i splat(int32_t v) noexcept { return _mm256_set1_epi32(v); }

// Eight magnitudes, as magnitudeOf. The root follows sqrtLut step by step:
// for a mean in [1, 2^30) the norm n is 1..30 (30 minus the leading bit's
// place, read from the exponent of the conversion to float once the bit
// below the leading one is cleared, so that it cannot round up), the
// mantissa t = (x << n) >> (11 - (n & 1)) has segment k = (t >> 16) - 8 in
// 0..23, and vpermd on the three table registers (by k's low three bits,
// then a blend by k's range) fetches the segment's start and end. Other
// means take 0 or 2^31 - 1 by mask; their lanes' intermediate values are
// never used. The root is never negative, so a non-negative count floors by
// a logical shift (counts from 32 on give 0, as every count from 31 on
// does), and a negative one shifts left by at most 31, saturating to
// 2^31 - 1 where shifting back does not give the root again.
[[nodiscard]] inline __m256i magnitudes8(__m256i mean, __m128i bandShift16, __m128i rootShift16,
                                         __m256i t0, __m256i t1, __m256i t2) noexcept {
    const __m256i lead = _mm256_andnot_si256(_mm256_srli_epi32(mean, 1), mean);
    const __m256i e = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(lead)), 23);
    const __m256i n = _mm256_sub_epi32(splat(127 + 30), e);
    const __m256i xn = _mm256_sllv_epi32(mean, n);
    const __m256i t = _mm256_srlv_epi32(xn, _mm256_sub_epi32(splat(11), _mm256_and_si256(n, splat(1))));
    const __m256i k = _mm256_sub_epi32(_mm256_srli_epi32(t, 16), splat(8));
    __m256i entries = _mm256_permutevar8x32_epi32(t0, k);
    entries = _mm256_blendv_epi8(entries, _mm256_permutevar8x32_epi32(t1, k),
                                 _mm256_cmpgt_epi32(k, splat(7)));
    entries = _mm256_blendv_epi8(entries, _mm256_permutevar8x32_epi32(t2, k),
                                 _mm256_cmpgt_epi32(k, splat(15)));
    const __m256i lo = _mm256_and_si256(entries, splat(0xFFFF));
    const __m256i slope = _mm256_sub_epi32(_mm256_srli_epi32(entries, 16), lo);
    const __m256i y = _mm256_add_epi32(_mm256_slli_epi32(lo, 16),
                                       _mm256_mullo_epi32(_mm256_and_si256(t, splat(0xFFFF)), slope));
    __m256i root = _mm256_srlv_epi32(y, _mm256_srai_epi32(_mm256_sub_epi32(n, splat(1)), 1));
    root = _mm256_and_si256(root, _mm256_cmpgt_epi32(mean, _mm256_setzero_si256()));
    root = _mm256_blendv_epi8(root, splat(kMax32), _mm256_cmpgt_epi32(mean, splat(0x3FFFFFFF)));

    // The count to 16 bits, as magnitudeOf keeps it.
    const __m256i count = _mm256_cvtepi16_epi32(_mm_add_epi16(bandShift16, rootShift16));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i floored = _mm256_srlv_epi32(root, _mm256_max_epi32(count, zero));
    const __m256i left = _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(zero, count), zero), splat(31));
    const __m256i shifted = _mm256_sllv_epi32(floored, left);
    const __m256i fits = _mm256_cmpeq_epi32(_mm256_srav_epi32(shifted, left), floored);
    const __m256i magnitude = _mm256_blendv_epi8(splat(kMax32), shifted, fits);
    return _mm256_max_epi32(magnitude, splat(1));
}

}  // namespace

namespace tovra::spectrum {

void bandMagnitudesAvx2(const int32_t *mean, const int16_t *bandShift, int32_t count,
                        int32_t rootShift, int32_t *bandMagnitude) noexcept {
    const auto *table = reinterpret_cast<const __m256i *>(kSegments.entries);
    const __m256i t0 = _mm256_load_si256(table), t1 = _mm256_load_si256(table + 1),
                  t2 = _mm256_load_si256(table + 2);
    const __m128i root = _mm_set1_epi16(static_cast<int16_t>(rootShift));
    const auto eight = [&](int32_t b) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&mean[b]));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&bandShift[b]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(&bandMagnitude[b]),
                            magnitudes8(m, s, root, t0, t1, t2));
    };
    int32_t b = 0;
    for (; b + 8 <= count; b += 8) eight(b);
    if (b < count && count >= 8) {
        // The last eight bands again, overlapping bands already done (which
        // get the same values).
        eight(count - 8);
    } else if (b < count) {
        // The last few bands through a copy, so that nothing is read or
        // written past them.
        alignas(32) int32_t m[8] = {};
        alignas(16) int16_t s[8] = {};
        alignas(32) int32_t out[8];
        for (int32_t j = 0; b + j < count; ++j) {
            m[j] = mean[b + j];
            s[j] = bandShift[b + j];
        }
        _mm256_store_si256(reinterpret_cast<__m256i *>(out),
                           magnitudes8(_mm256_load_si256(reinterpret_cast<const __m256i *>(m)),
                                       _mm_load_si128(reinterpret_cast<const __m128i *>(s)), root, t0,
                                       t1, t2));
        for (int32_t j = 0; b + j < count; ++j) bandMagnitude[b + j] = out[j];
    }
}

}  // namespace tovra::spectrum
#endif
