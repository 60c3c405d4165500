// SPDX-License-Identifier: BSD-3-Clause
// SSE2 version of the band mapping (x86 baseline): the band sums four bins
// at a time, the tonal bins rescaled a vector at a time and band values
// spread with whole-vector stores, over the group loops of
// band_mapping_lanes.h.
//
// The AVX2 version of BinToBand is here too: it is these SSE2 sums of the
// narrow bands with the AVX2 means, magnitudes and rescaling of
// band_mapping_avx2.cpp, and runs no AVX2 instruction of its own, so it is
// built for the baseline like them; the load-time choice takes it only where
// the processor has AVX2.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include <cstdint>
#include <type_traits>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/square_root.h"
#include "spectrum/band_layout.h"
#include "spectrum/band_mapping.h"
#include "spectrum/analysis_kernels.h"

namespace tovra::spectrum {
namespace {

// Sum of a band's powers, each shifted right by Shift, over Vectors vectors
// of four bins: the lane sums and the sum across wrap like the plain sum.
template <int32_t Vectors, int Shift>
[[nodiscard]] inline int32_t bandSum(const int32_t *p) noexcept {
    const auto *src = reinterpret_cast<const __m128i *>(p);
    __m128i acc = _mm_srai_epi32(_mm_loadu_si128(src), Shift);
    for (int32_t j = 1; j < Vectors; ++j)
        acc = _mm_add_epi32(acc, _mm_srai_epi32(_mm_loadu_si128(src + j), Shift));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    return _mm_cvtsi128_si32(acc);
}

// x * 2^n per lane for n in 1..31, clamped to int32, as shlSat32: the shift
// is kept where shifting back gives x again, and replaced by the clamp value
// of x's sign elsewhere. A count of 31 keeps only 0 and -1 (to -2^31, its
// clamp), as every count from 31 on does.
[[nodiscard]] inline __m128i shiftLeftSaturating(__m128i x, __m128i n) noexcept {
    const __m128i shifted = _mm_sll_epi32(x, n);
    const __m128i fits = _mm_cmpeq_epi32(_mm_sra_epi32(shifted, n), x);
    const __m128i clamp = _mm_xor_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32(kMax32));
    return _mm_or_si128(_mm_and_si128(fits, shifted), _mm_andnot_si128(fits, clamp));
}

// The tonal bins of each band by its own count; psrad floors and gives the
// sign for counts from 31 on, like shrFloor32.
inline void rescaleTonal(const int16_t *bandShift, int32_t *binPower) noexcept {
    for (int32_t b = kFirstTonalBand; b <= kLastTonalBand; ++b) {
        const int16_t c = commonPowerShift(bandShift[b]);
        const int32_t first = tonalFirst(b), end = tonalEnd(b);
        const auto rescale = [c](__m128i v) {
            return c >= 0 ? _mm_sra_epi32(v, _mm_cvtsi32_si128(c))
                          : shiftLeftSaturating(v, _mm_cvtsi32_si128(c < -31 ? 31 : -c));
        };
        if (end - first == 2) {
            auto *p = reinterpret_cast<__m128i *>(&binPower[first]);
            _mm_storel_epi64(p, rescale(_mm_loadl_epi64(p)));
            continue;
        }
        for (int32_t k = first; k < end; k += 4) {
            auto *p = reinterpret_cast<__m128i *>(&binPower[k]);
            _mm_storeu_si128(p, rescale(_mm_loadu_si128(p)));
        }
    }
}

// One band value over Bins bins (4 or a multiple of 8).
template <int32_t Bins>
inline void spread(int16_t value, int16_t *bins) noexcept {
    const __m128i v = _mm_set1_epi16(value);
    auto *dst = reinterpret_cast<__m128i *>(bins);
    if constexpr (Bins == 4) {
        _mm_storel_epi64(dst, v);
    } else {
        for (int32_t j = 0; j < Bins / 8; ++j) _mm_storeu_si128(dst + j, v);
    }
}

}  // namespace
}  // namespace tovra::spectrum

#include "spectrum/band_mapping_lanes.h"

namespace tovra::spectrum {

void binToBandSse2(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                   int32_t *binPower, int32_t *bandMagnitude) noexcept {
    static_assert(kWidthGroups.size() == 6);
    groupMagnitudes<0, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<1, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<2, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<3, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<4, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<5, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    rescaleTonal(bandShift, binPower);
}

// The SSE2 sums of the narrow bands; on AVX2 those of bands 16 up, eight
// bands at a time at the engine's band counts, the magnitudes eight bands
// at a time and the tonal bins a vector at a time. At the engine's counts
// every narrow band's place is fixed at compile time.
void binToBandAvx2(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                   int32_t *binPower, int32_t *bandMagnitude) noexcept {
    int32_t mean[kMaxBandCount];
    const auto narrow = [&](auto count) {
        groupMagnitudes<0, true>(bandShift, count, rootShift, binPower, mean);
        groupMagnitudes<1, true>(bandShift, count, rootShift, binPower, mean);
        groupMagnitudes<2, true>(bandShift, count, rootShift, binPower, mean);
    };
    if (bandCount == kBandCount8k || bandCount == kBandCount16k) {
        // Both counts cover groups 0..2 (bands 0..15) whole.
        static_assert(kWidthGroups[2].end <= kBandCount8k);
        narrow(std::integral_constant<int32_t, kBandCount8k>{});
        wideBandMeansAvx2(binPower, bandCount, mean);
    } else {
        narrow(bandCount);
        groupMagnitudes<3, true>(bandShift, bandCount, rootShift, binPower, mean);
        groupMagnitudes<4, true>(bandShift, bandCount, rootShift, binPower, mean);
        groupMagnitudes<5, true>(bandShift, bandCount, rootShift, binPower, mean);
    }
    bandMagnitudesAvx2(mean, bandShift, bandCount < kMaxBandCount ? bandCount : kMaxBandCount,
                       rootShift, bandMagnitude);
    rescaleTonalAvx2(bandShift, binPower);
}

void bandToBinSse2(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    bandToBinGroups(bandValues, bandCount, binValues);
}

}  // namespace tovra::spectrum

#endif  // ANR_SIMD_X86
