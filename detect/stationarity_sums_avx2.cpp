// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the first frame detector's first pass (x86): eight bands
// per step, the sums wrapping in 32-bit lanes, each quietness term formed
// as an unsigned 32-bit value (2 s^2 <= 2^31, capped at 2^31 - 1) and
// widened to 64 bits as it is added; compiled for AVX2 and taken at load
// time on processors that have it (detect/detect_dispatch.cpp). Same
// results as the plain loop.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include "detect/detect_kernels.h"
#include "detect/stationarity_sums.h"

namespace tovra::detect {
namespace {

[[nodiscard]] inline int32_t sumLanes(__m256i v) noexcept {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

inline __m256i load(const int32_t *p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

}  // namespace

StationaritySums stationaritySumsAvx2(const int32_t *magnitude, const int32_t *level,
                                      const int32_t *background) noexcept {
    static_assert(kStationarityBands % 8 == 0);
    const __m256i magnitudeBound = _mm256_set1_epi32(1 << 26);
    const __m256i backgroundBound = _mm256_set1_epi32(1 << 25);
    const __m256i zero = _mm256_setzero_si256();
    __m256i magnitudeOutside = zero;
    __m256i backgroundOutside = zero;
    __m256i sumM = zero;
    __m256i sumB = zero;
    __m256i sumD = zero;
    __m256i quiet = zero;  // four 64-bit lanes
    for (int32_t k = 0; k < kStationarityBands; k += 8) {
        const __m256i m = load(magnitude + k);
        const __m256i b = load(background + k);
        magnitudeOutside = _mm256_or_si256(magnitudeOutside, _mm256_add_epi32(m, magnitudeBound));
        backgroundOutside = _mm256_or_si256(backgroundOutside, _mm256_add_epi32(b, backgroundBound));
        sumM = _mm256_add_epi32(sumM, m);
        sumB = _mm256_add_epi32(sumB, b);
        sumD = _mm256_add_epi32(sumD, _mm256_sub_epi32(load(level + k), b));
        // s = sat16(m >> 9); 2 s^2 as unsigned (2^31 only for s = -32768), capped.
        const __m256i s = _mm256_max_epi32(_mm256_min_epi32(_mm256_srai_epi32(m, 9), _mm256_set1_epi32(32767)),
                                           _mm256_set1_epi32(-32768));
        const __m256i sq = _mm256_mullo_epi32(s, s);
        const __m256i term = _mm256_min_epu32(_mm256_add_epi32(sq, sq), _mm256_set1_epi32(0x7FFFFFFF));
        quiet = _mm256_add_epi64(quiet, _mm256_add_epi64(_mm256_unpacklo_epi32(term, zero),
                                                         _mm256_unpackhi_epi32(term, zero)));
    }
    const __m128i q2 = _mm_add_epi64(_mm256_castsi256_si128(quiet), _mm256_extracti128_si256(quiet, 1));
    const int64_t q = simd::low64(q2) + simd::low64(_mm_unpackhi_epi64(q2, q2));
    // Some value outside its bound: bit 27 (magnitudes) or 26 (levels) or above set in its lane.
    const bool magnitudeBounded =
        _mm256_testz_si256(magnitudeOutside, _mm256_set1_epi32(static_cast<int32_t>(0xF8000000u))) != 0;
    const bool backgroundBounded =
        _mm256_testz_si256(backgroundOutside, _mm256_set1_epi32(static_cast<int32_t>(0xFC000000u))) != 0;
    return {sumLanes(sumM), sumLanes(sumB), sumLanes(sumD), q > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(q),
            magnitudeBounded, backgroundBounded};
}

}  // namespace tovra::detect
#endif
