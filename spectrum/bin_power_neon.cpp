// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the block-normalised power spectrum: the band loop of
// bin_power_lanes.h over NEON's band steps.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include "fixedpoint/basic_ops.h"
#include "spectrum/band_layout.h"
#include "spectrum/bin_power.h"
#include "spectrum/analysis_kernels.h"

namespace tovra::spectrum {
namespace {

using namespace tovra::fx;
using tovra::bands::kEdges;

// The squares of a band of 2 * Pairs bins shifted by -count: vshl by a
// negative count is the flooring right shift, by a positive one the left
// shift; vmovn keeps the low 16 bits. r^2 + i^2 is formed modulo 2^32,
// which is exact as an unsigned value (at most 2^31), and the unsigned
// minimum applies the clamp.
template <int32_t Pairs>
inline void bandSquares(const int32_t *bins, int32x4_t count, int32_t *power) noexcept {
    const uint32x4_t clamp = vdupq_n_u32(static_cast<uint32_t>(kMax32));
    if constexpr (Pairs == 1) {
        const int32x2x2_t v = vld2_s32(bins);  // re, im of two bins
        const int16x4_t ri = vmovn_s32(vshlq_s32(vcombine_s32(v.val[0], v.val[1]), count));
        const uint32x4_t sq = vreinterpretq_u32_s32(vmull_s16(ri, ri));
        const uint32x2_t p =
            vmin_u32(vadd_u32(vget_low_u32(sq), vget_high_u32(sq)), vget_low_u32(clamp));
        vst1_s32(power, vreinterpret_s32_u32(p));
    } else {
        for (int32_t j = 0; j < Pairs; j += 2) {
            const int32x4x2_t v = vld2q_s32(&bins[4 * j]);  // re, im of four bins
            const int16x4_t r = vmovn_s32(vshlq_s32(v.val[0], count));
            const int16x4_t i = vmovn_s32(vshlq_s32(v.val[1], count));
            const uint32x4_t p = vreinterpretq_u32_s32(vmlal_s16(vmull_s16(r, r), i, i));
            vst1q_s32(&power[2 * j], vreinterpretq_s32_u32(vminq_u32(p, clamp)));
        }
    }
}

// The peak magnitude of a band of 2 * Pairs bins in each lane's share:
// vqabs saturates like absSat32, so the maximum is the plain peak itself.
template <int32_t Pairs>
[[nodiscard]] inline int32x4_t bandPeaks(const int32_t *bins) noexcept {
    int32x4_t peak = vqabsq_s32(vld1q_s32(bins));
    for (int32_t j = 1; j < Pairs; ++j) peak = vmaxq_s32(peak, vqabsq_s32(vld1q_s32(&bins[4 * j])));
    return peak;
}

// One band of 2 * Pairs bins.
template <int32_t Pairs>
inline void bandPowers(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                       int32_t *power) noexcept {
    const uint32x4_t peak = vreinterpretq_u32_s32(bandPeaks<Pairs>(bins));
    const int32_t s = blockShift(static_cast<int32_t>(neon::maxAcross(peak)));
    *bandShift = static_cast<int16_t>(fftScale - s);
    bandSquares<Pairs>(bins, vdupq_n_s32(-s), power);
}

// The shifts of four bands from their peaks, a band per lane: the norm from
// CLS (0 for a silent band, whose shift is 16, as for any peak from 2^30
// on), bandShift stored, and the counts -s returned.
[[nodiscard]] inline int32x4_t bandCounts4(int32x4_t peak, int16_t fftScale, int16_t *bandShift) noexcept {
    const int32x4_t norm =
        vandq_s32(vclsq_s32(peak), vreinterpretq_s32_u32(vtstq_s32(peak, peak)));
    const int32x4_t s = vsubq_s32(vdupq_n_s32(16), norm);
    vst1_s16(bandShift, vmovn_s32(vsubq_s32(vdupq_n_s32(fftScale), s)));
    return vnegq_s32(s);
}

// Four neighbouring bands of 2 * Pairs bins each (4 or more bins), a band
// per lane for the shifts: each band's peaks, the four bands' maxima side
// by side by pairwise maxima (SMAXP, the peaks are never negative), then
// each band's squares with its own count.
template <int32_t Pairs>
inline void fourBandPowers(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                           int32_t *power) noexcept {
    static_assert(Pairs >= 2);
    constexpr int32_t kWords = 4 * Pairs;  // components per band
    const int32x4_t p01 = neon::pairMax(bandPeaks<Pairs>(bins), bandPeaks<Pairs>(bins + kWords));
    const int32x4_t p23 =
        neon::pairMax(bandPeaks<Pairs>(bins + 2 * kWords), bandPeaks<Pairs>(bins + 3 * kWords));
    const int32x4_t count = bandCounts4(neon::pairMax(p01, p23), fftScale, bandShift);
    const int32x2_t lo = vget_low_s32(count), hi = vget_high_s32(count);
    bandSquares<Pairs>(bins, vdupq_lane_s32(lo, 0), power);
    bandSquares<Pairs>(bins + kWords, vdupq_lane_s32(lo, 1), power + 2 * Pairs);
    bandSquares<Pairs>(bins + 2 * kWords, vdupq_lane_s32(hi, 0), power + 4 * Pairs);
    bandSquares<Pairs>(bins + 3 * kWords, vdupq_lane_s32(hi, 1), power + 6 * Pairs);
}

// Bands 0..3, one bin each, a band per lane: the peak of each bin's two
// components, the counts of bandCounts4, then the squares and the clamp of
// bandSquares with a count per lane.
inline void singleBinPowers4(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                             int32_t *power) noexcept {
    const int32x4x2_t v = vld2q_s32(bins);  // re, im of four bins
    const int32x4_t peak = vmaxq_s32(vqabsq_s32(v.val[0]), vqabsq_s32(v.val[1]));
    const int32x4_t count = bandCounts4(peak, fftScale, bandShift);
    const int16x4_t r = vmovn_s32(vshlq_s32(v.val[0], count));
    const int16x4_t i = vmovn_s32(vshlq_s32(v.val[1], count));
    const uint32x4_t p = vreinterpretq_u32_s32(vmlal_s16(vmull_s16(r, r), i, i));
    vst1q_s32(power, vreinterpretq_s32_u32(vminq_u32(p, vdupq_n_u32(static_cast<uint32_t>(kMax32)))));
}

// Bands 5..8, two bins each, a band per lane: the peaks of bins 8..15 as in
// singleBinPowers4, the maximum of each pair of neighbours (SMAXP), and each
// band's count spread over its two bins.
inline void pairBinPowers4(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                           int32_t *power) noexcept {
    const int32x4x2_t a = vld2q_s32(bins);      // re, im of bins 8..11
    const int32x4x2_t b = vld2q_s32(bins + 8);  // re, im of bins 12..15
    const int32x4_t peak = neon::pairMax(vmaxq_s32(vqabsq_s32(a.val[0]), vqabsq_s32(a.val[1])),
                                      vmaxq_s32(vqabsq_s32(b.val[0]), vqabsq_s32(b.val[1])));
    const int32x4_t count = bandCounts4(peak, fftScale, bandShift);
    const int32x4_t countA = neon::zipLow(count, count), countB = neon::zipHigh(count, count);
    const uint32x4_t clamp = vdupq_n_u32(static_cast<uint32_t>(kMax32));
    const int16x4_t ra = vmovn_s32(vshlq_s32(a.val[0], countA));
    const int16x4_t ia = vmovn_s32(vshlq_s32(a.val[1], countA));
    const int16x4_t rb = vmovn_s32(vshlq_s32(b.val[0], countB));
    const int16x4_t ib = vmovn_s32(vshlq_s32(b.val[1], countB));
    const uint32x4_t pa = vreinterpretq_u32_s32(vmlal_s16(vmull_s16(ra, ra), ia, ia));
    const uint32x4_t pb = vreinterpretq_u32_s32(vmlal_s16(vmull_s16(rb, rb), ib, ib));
    vst1q_s32(power, vreinterpretq_s32_u32(vminq_u32(pa, clamp)));
    vst1q_s32(power + 4, vreinterpretq_s32_u32(vminq_u32(pb, clamp)));
}

}  // namespace
}  // namespace tovra::spectrum

#include "spectrum/bin_power_lanes.h"

namespace tovra::spectrum {

void binPowerNeon(const int32_t *spectrum, int16_t fftScale, int32_t bandCount, int16_t *bandShift,
                  int32_t *binPower) noexcept {
    binPowerGroups(spectrum, fftScale, bandCount, bandShift, binPower);
}

}  // namespace tovra::spectrum

#endif  // ANR_SIMD_NEON
