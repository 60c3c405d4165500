// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the band mapping: the band sums four bins at a time, the
// magnitudes four bands at a time (the square-root table looked up with
// TBL), the tonal bins rescaled a vector at a time and band values spread
// with whole-vector stores, over the group loops of band_mapping_lanes.h.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <cstdint>
#include <type_traits>
#include <utility>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/square_root.h"
#include "spectrum/band_layout.h"
#include "spectrum/band_mapping.h"
#include "spectrum/analysis_kernels.h"

namespace tovra::spectrum {
namespace {

// The square-root table as bytes for TBL, padded to 64: entry k at bytes 2k, 2k + 1.
struct SqrtBytes {
    uint8_t bytes[64];
};
constexpr SqrtBytes makeSqrtBytes() noexcept {
    SqrtBytes t{};
    for (int32_t k = 0; k < static_cast<int32_t>(kSqrtTable.size()); ++k) {
        t.bytes[2 * k] = static_cast<uint8_t>(kSqrtTable[k] & 0xFF);
        t.bytes[2 * k + 1] = static_cast<uint8_t>(kSqrtTable[k] >> 8);
    }
    return t;
}
constexpr SqrtBytes kSqrtBytes = makeSqrtBytes();
static_assert(sizeof(kSqrtTable) == 50, "the table fits four TBL registers");

// Four magnitudes, as magnitudeOf. The root follows sqrtLut step by step:
// for a mean in [1, 2^30) the norm n is 1..30, the mantissa t = (x << n) >>
// (11 - (n & 1)) has segment k = (t >> 16) - 8 in 0..23, and one TBL fetches
// table entries k and k + 1 as the two halves of each lane (segment start and,
// by difference, slope). Other means take 0 or 2^31 - 1 by mask; their lanes'
// intermediate values are never used (a TBL index out of the table reads 0).
// The count then goes to SQSHL, clamped to [-32, 31]: the root is never
// negative, so a right shift by up to 32 floors (32 gives 0 like every count
// from 31 on), and a left shift by 1..31 saturates exactly as shlSat32, 31
// taking every non-zero root to 2^31 - 1.
[[nodiscard]] inline int32x4_t magnitudes4(int32x4_t mean, int16x4_t bandShift, int16x4_t rootShift,
                                           const uint8x16x4_t &table) noexcept {
    const uint32x4_t x = vreinterpretq_u32_s32(mean);
    const int32x4_t n = vsubq_s32(vreinterpretq_s32_u32(vclzq_u32(x)), vdupq_n_s32(1));
    const uint32x4_t xn = vshlq_u32(x, n);
    const int32x4_t down = vsubq_s32(vandq_s32(n, vdupq_n_s32(1)), vdupq_n_s32(11));
    const uint32x4_t t = vshlq_u32(xn, down);
    // Byte indices 2k, 2k + 1, 2k + 2, 2k + 3 in each lane.
    const uint32x4_t k2 = vshlq_n_u32(vsubq_u32(vshrq_n_u32(t, 16), vdupq_n_u32(8)), 1);
    const uint32x4_t index = vmlaq_n_u32(vdupq_n_u32(0x03020100), k2, 0x01010101);
    const uint32x4_t entries =
        vreinterpretq_u32_u8(neon::lookup64(table, vreinterpretq_u8_u32(index)));
    const uint32x4_t lo = vandq_u32(entries, vdupq_n_u32(0xFFFF));
    const uint32x4_t slope = vsubq_u32(vshrq_n_u32(entries, 16), lo);
    const uint32x4_t y = vmlaq_u32(vshlq_n_u32(lo, 16), vandq_u32(t, vdupq_n_u32(0xFFFF)), slope);
    const int32x4_t half = vnegq_s32(vshrq_n_s32(vsubq_s32(n, vdupq_n_s32(1)), 1));
    uint32x4_t root = vshlq_u32(y, half);
    root = vbslq_u32(vcgtq_s32(mean, vdupq_n_s32(0)), root, vdupq_n_u32(0));
    root = vbslq_u32(vcgeq_s32(mean, vdupq_n_s32(0x40000000)), vdupq_n_u32(kMax32), root);

    // The count to 16 bits, as magnitudeOf keeps it, then negated for SQSHL.
    const int32x4_t count = vmovl_s16(vadd_s16(bandShift, rootShift));
    const int32x4_t left = vmaxq_s32(vminq_s32(vnegq_s32(count), vdupq_n_s32(31)), vdupq_n_s32(-32));
    const int32x4_t magnitude = vqshlq_s32(vreinterpretq_s32_u32(root), left);
    return vmaxq_s32(magnitude, vdupq_n_s32(1));
}

}  // namespace

void bandMagnitudesNeon(const int32_t *mean, const int16_t *bandShift, int32_t count,
                        int32_t rootShift, int32_t *bandMagnitude) noexcept {
    const uint8x16x4_t table = neon::load4(kSqrtBytes.bytes);
    const int16x4_t root = vdup_n_s16(static_cast<int16_t>(rootShift));
    const int32_t whole = count > 0 ? count & ~3 : 0;  // bands in whole vectors
    for (int32_t b = 0; b < whole; b += 4)
        vst1q_s32(&bandMagnitude[b],
                  magnitudes4(vld1q_s32(&mean[b]), vld1_s16(&bandShift[b]), root, table));
    for (int32_t b = whole; b < count; ++b) bandMagnitude[b] = magnitudeOf(mean[b], bandShift[b], rootShift);
}

namespace {

// Sum of a band's powers, each shifted right by Shift, over Vectors vectors
// of four bins: the lane sums and the sum across wrap like the plain sum.
template <int32_t Vectors, int Shift>
[[nodiscard]] inline int32_t bandSum(const int32_t *p) noexcept {
    int32x4_t acc = vshrq_n_s32(vld1q_s32(p), Shift);
    for (int32_t j = 1; j < Vectors; ++j) acc = vaddq_s32(acc, vshrq_n_s32(vld1q_s32(&p[4 * j]), Shift));
    return neon::addAcross(acc);
}

// The tonal bins of bands 7..20, each by its band's count, a vector of
// four bins at a time: SQSHL by a negative count is the flooring right
// shift (any count from 31 on giving the sign, as 32 does), by a positive
// one the saturating left shift (any count from 31 on saturating every
// value but 0, and taking -1 to -2^31, its clamp). So each bin takes the
// count -(2 bandShift - 6), kept to 16 bits and clamped to [-32, 31].
inline void rescaleTonal(const int16_t *bandShift, int32_t *binPower) noexcept {
    static_assert(kFirstTonalBand == 7 && kLastTonalBand == 20 && kTonalFirstBin == 12 &&
                  kTonalEndBin == 76 && kEdges[9] == 16 && kEdges[11] == 20 && kEdges[16] == 40 &&
                  kEdges[19] == 64 && kEdges[20] == 72);
    const auto counts = [](int16x8_t shift) {
        const int16x8_t c = vsubq_s16(vaddq_s16(shift, shift), vdupq_n_s16(6));
        return vnegq_s16(vminq_s16(vmaxq_s16(c, vdupq_n_s16(-31)), vdupq_n_s16(32)));
    };
    const int16x8_t low = counts(vld1q_s16(&bandShift[7]));    // bands 7..14
    const int16x8_t high = counts(vld1q_s16(&bandShift[13]));  // bands 13..20
    int32_t *p = &binPower[kTonalFirstBin];
    const auto rescale = [p](int32_t k, int32x4_t count) {
        vst1q_s32(p + k, vqshlq_s32(vld1q_s32(p + k), count));
    };
    // Bands 7..10, two bins each.
    const int16x8_t pairs = neon::zipLow(low, low);
    rescale(0, vmovl_s16(vget_low_s16(pairs)));
    rescale(4, neon::movlHigh(pairs));
    // Bands 11..14 (four bins each), 15 (four), 16 up to 19 (eight), 20 (four).
    const int32x4_t b11 = neon::movlHigh(low), b13 = vmovl_s16(vget_low_s16(high)),
                    b17 = neon::movlHigh(high);
    rescale(8, vdupq_lane_s32(vget_low_s32(b11), 0));
    rescale(12, vdupq_lane_s32(vget_low_s32(b11), 1));
    rescale(16, vdupq_lane_s32(vget_high_s32(b11), 0));
    rescale(20, vdupq_lane_s32(vget_high_s32(b11), 1));
    rescale(24, vdupq_lane_s32(vget_high_s32(b13), 0));
    const int32x4_t b16 = vdupq_lane_s32(vget_high_s32(b13), 1);
    rescale(28, b16);
    rescale(32, b16);
    const int32x4_t b17d = vdupq_lane_s32(vget_low_s32(b17), 0);
    rescale(36, b17d);
    rescale(40, b17d);
    const int32x4_t b18 = vdupq_lane_s32(vget_low_s32(b17), 1);
    rescale(44, b18);
    rescale(48, b18);
    const int32x4_t b19 = vdupq_lane_s32(vget_high_s32(b17), 0);
    rescale(52, b19);
    rescale(56, b19);
    rescale(60, vdupq_lane_s32(vget_high_s32(b17), 1));
}

// One band value over Bins bins (4 or a multiple of 8).
template <int32_t Bins>
inline void spread(int16_t value, int16_t *bins) noexcept {
    if constexpr (Bins == 4) {
        vst1_s16(bins, vdup_n_s16(value));
    } else {
        const int16x8_t v = vdupq_n_s16(value);
        for (int32_t k = 0; k < Bins; k += 8) vst1q_s16(&bins[k], v);
    }
}

}  // namespace
}  // namespace tovra::spectrum

#include "spectrum/band_mapping_lanes.h"

namespace tovra::spectrum {

namespace {

template <typename Count>
inline void binToBandOf(const int16_t *bandShift, Count bandCount, int32_t rootShift, int32_t *binPower,
                        int32_t *bandMagnitude) noexcept {
    static_assert(kWidthGroups.size() == 6);
    int32_t mean[kMaxBandCount];
    groupMagnitudes<0, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<1, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<2, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<3, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<4, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<5, true>(bandShift, bandCount, rootShift, binPower, mean);
    const int32_t count = bandCount;
    bandMagnitudesNeon(mean, bandShift, count < kMaxBandCount ? count : kMaxBandCount, rootShift,
                       bandMagnitude);
    rescaleTonal(bandShift, binPower);
}

}  // namespace

// The engine's band counts with every band's place fixed at compile time.
void binToBandNeon(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                   int32_t *binPower, int32_t *bandMagnitude) noexcept {
    withBandCount(bandCount,
                  [&](auto count) { binToBandOf(bandShift, count, rootShift, binPower, bandMagnitude); });
}

namespace {

// Lane L of v in every lane.
template <int L>
[[nodiscard]] inline int16x8_t laneOf(int16x8_t v) noexcept {
    return L < 4 ? vdupq_lane_s16(vget_low_s16(v), L & 3) : vdupq_lane_s16(vget_high_s16(v), L & 3);
}

// Block J of BandToBin (see SpreadBlocks): a block inside one band (16 or
// up) is that band's value in every lane, taken from the band values 16..23
// or 22..29 loaded beforehand; the others are one table lookup in their
// window of eight band values (indices below 16 read the first register
// only).
template <int32_t J>
inline void spreadBlock(const int16_t *bandValues, int16x8_t mid, int16x8_t top,
                        int16_t *binValues) noexcept {
    constexpr int32_t kBand = kSpreadBlocks.single[J];
    if constexpr (kBand >= 24) {
        vst1q_s16(&binValues[8 * J], laneOf<kBand - 22>(top));
    } else if constexpr (kBand >= 16) {
        vst1q_s16(&binValues[8 * J], laneOf<kBand - 16>(mid));
    } else {
        static_assert(kBand < 0, "the blocks inside one band are all above band 15");
        const uint8x16_t zero = vdupq_n_u8(0);
        const uint8x16x4_t window = {
            {vreinterpretq_u8_s16(vld1q_s16(&bandValues[kSpreadBlocks.window[J]])), zero, zero, zero}};
        const uint8x16_t v = neon::lookup64(window, vld1q_u8(kSpreadBlocks.shuffle[J]));
        vst1q_s16(&binValues[8 * J], vreinterpretq_s16_u8(v));
    }
}

// The blocks of bandCount bands, written out, then the half-rate bin.
template <int32_t BandCount, int32_t... J>
inline void spreadBlocks(const int16_t *bandValues, int16_t *binValues,
                         std::integer_sequence<int32_t, J...>) noexcept {
    const int16x8_t mid = vld1q_s16(&bandValues[16]);
    const int16x8_t top = BandCount > 24 ? vld1q_s16(&bandValues[22]) : mid;
    (spreadBlock<J>(bandValues, mid, top, binValues), ...);
    binValues[kEdges[BandCount]] = vgetq_lane_s16(BandCount > 24 ? top : mid, 7);
}

}  // namespace

void bandToBinNeon(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    withBandCount(bandCount, [&](auto count) {
        if constexpr (kFixedBandCount<decltype(count)>) {
            constexpr int32_t kCount = decltype(count)::value;
            spreadBlocks<kCount>(bandValues, binValues, std::make_integer_sequence<int32_t, kEdges[kCount] / 8>{});
        } else {
            bandToBinGroups(bandValues, count, binValues);
        }
    });
}

}  // namespace tovra::spectrum

#endif  // ANR_SIMD_NEON
