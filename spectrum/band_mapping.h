/* SPDX-License-Identifier: BSD-3-Clause */
// The band mapping of Tovra_ipcANR_BinToBand: every version reads bins
// kEdges[0] up to kEdges[bandCount] of binPower and entries 0..bandCount-1
// of bandShift, writes bandMagnitude[0..bandCount-1] and rescales bins
// 12..75 of binPower in place, with identical results for every input. rootShift is 13 at 8 kHz and 14 at
// 16 kHz.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/simd.h"
#include "fixedpoint/square_root.h"
#include "spectrum/band_layout.h"

namespace tovra::spectrum {

using namespace tovra::fx;
using namespace tovra::bands;

// The steps every version shares.
// A band's root is 65536 * sqrt(mean power) = 2^16 * RMS * 2^-s_b with
// bandShift = fftScale - s_b. Shifting it right by bandShift + 13 at 8 kHz
// gives RMS * 2^(3 - fftScale); one more bit at 16 kHz gives
// RMS * 2^(2 - fftScale).
constexpr int32_t kRootShift8k = 5 + 8;
constexpr int32_t kRootShift16k = 5 + 9;

// A bin power r^2 + i^2 carries 2^-2 s_b; shifting right by 2 bandShift - 6
// leaves |X|^2 * 2^(6 - 2 fftScale) for every bin, whatever its band.
[[nodiscard]] constexpr int16_t commonPowerShift(int16_t bandShift) noexcept {
    return static_cast<int16_t>(2 * static_cast<int32_t>(bandShift) - 6);
}
static_assert(commonPowerShift(3) == 0 && commonPowerShift(-20) == -46);
static_assert(commonPowerShift(16386) == 32766 && commonPowerShift(16387) == -32768);

constexpr int32_t kTonalEndBin = kTonalFirstBin + kTonalBinCount;  // exclusive
constexpr int32_t kFirstTonalBand = bandOf(kTonalFirstBin);         // 7
constexpr int32_t kLastTonalBand = bandOf(kTonalEndBin - 1);        // 20

// The tonal bins of band b: [first, end).
[[nodiscard]] constexpr int32_t tonalFirst(int32_t b) noexcept {
    return kEdges[b] > kTonalFirstBin ? kEdges[b] : kTonalFirstBin;
}
[[nodiscard]] constexpr int32_t tonalEnd(int32_t b) noexcept {
    return kEdges[b + 1] < kTonalEndBin ? kEdges[b + 1] : kTonalEndBin;
}
// Every tonal stretch is one bin pair or a whole number of four-bin vectors,
// which the vector loops rely on.
[[nodiscard]] constexpr bool tonalStretchesArePairs() noexcept {
    for (int32_t b = kFirstTonalBand; b <= kLastTonalBand; ++b) {
        const int32_t w = tonalEnd(b) - tonalFirst(b);
        if (w != 2 && w % 4 != 0) return false;
    }
    return true;
}
static_assert(tonalStretchesArePairs());
static_assert(tonalEnd(kLastTonalBand) - tonalFirst(kLastTonalBand) == 4);

// Magnitude of band b from its mean scaled power: the Q16 root of the mean,
// saturated at 2^31 - 1 from a mean of 2^30 on; the count is kept to 16 bits,
// a negative one shifts left saturating; at least 1.
[[nodiscard]] inline int32_t magnitudeOf(int32_t mean, int16_t bandShift,
                                         int32_t rootShift) noexcept {
    const auto count = static_cast<int16_t>(bandShift + rootShift);
    const int32_t magnitude = lShr(sqrtLut(mean), count);
    return magnitude < 1 ? 1 : magnitude;
}

// Mean of a band's powers from bins [start, end), each floored on its own.
// Each term is at most (2^31 - 1) / width, so for powers from Calc_Pow the
// 32-bit sum cannot wrap; other inputs wrap.
[[nodiscard]] inline int32_t bandMeanScalar(const int32_t *binPower, int32_t start, int32_t end,
                                            int32_t widthLog2) noexcept {
    int32_t sum = 0;
    for (int32_t k = start; k < end; ++k) sum = addWrap32(sum, shrFloor32(binPower[k], widthLog2));
    return sum;
}

// BandToBin at the engine's band counts in blocks of eight bins: block j
// (bins 8j..8j+7) is one byte shuffle of the eight band values from
// window[j], which holds the bands of all its bins (a zero byte for bins
// 0..2), or, where all its bins lie in one band, that band (single[j], else
// -1). The windows stay inside the band values of either count: below bin
// 128 they start at band 16 at the latest (24 bands), above it at band 22
// (30 bands).
inline constexpr int32_t kSpreadBlockCount = kEdges[kBandCount16k] / 8;
struct SpreadBlocks {
    int32_t window[kSpreadBlockCount];
    int32_t single[kSpreadBlockCount];
    alignas(16) uint8_t shuffle[kSpreadBlockCount][16];
};
inline constexpr SpreadBlocks kSpreadBlocks = [] {
    SpreadBlocks t{};
    for (int32_t j = 0; j < kSpreadBlockCount; ++j) {
        const int32_t first = bandOf(8 * j);
        const int32_t last = (8 * j < kEdges[kBandCount8k] ? kBandCount8k : kBandCount16k) - 8;
        const int32_t w = first < 0 ? 0 : (first < last ? first : last);
        t.window[j] = w;
        t.single[j] = first >= 0 && bandOf(8 * j + 7) == first ? first : -1;
        for (int32_t l = 0; l < 8; ++l) {
            const int32_t band = bandOf(8 * j + l);
            t.shuffle[j][2 * l] = band < 0 ? 0x80 : static_cast<uint8_t>(2 * (band - w));
            t.shuffle[j][2 * l + 1] = band < 0 ? 0x80 : static_cast<uint8_t>(2 * (band - w) + 1);
        }
    }
    return t;
}();
[[nodiscard]] constexpr bool spreadBlocksHold() noexcept {
    for (int32_t j = 0; j < kSpreadBlockCount; ++j)
        for (int32_t l = 0; l < 8; ++l) {
            const int32_t band = bandOf(8 * j + l);
            const int32_t w = kSpreadBlocks.window[j];
            if (band >= 0 && (band < w || band > w + 7)) return false;
        }
    return true;
}
static_assert(spreadBlocksHold(), "each block's bands lie in its window of eight");
static_assert(kEdges[kBandCount8k] % 8 == 0 && kEdges[0] < 8 && kSpreadBlocks.single[5] == 16);

// BandToBin: bins 0..2 cleared, every bin of bands 0..bandCount-1 set to
// its band's value and the bin at edge bandCount to the last band's value
// (bandCount 24 or 30).
// (the kernels binToBand and bandToBin, spectrum/analysis_kernels.h).

// bandMagnitude[b] for b < count from the band means: the Q16 table root of
// the mean, shifted right by the 16-bit count bandShift[b] + rootShift
// (flooring; a negative count shifts left saturating), at least 1.
void bandMagnitudesPlain(const int32_t *mean, const int16_t *bandShift, int32_t count,
                         int32_t rootShift, int32_t *bandMagnitude) noexcept;

#if defined(ANR_SIMD_NEON)
// The same four bands at a time; binToBandNeon's magnitudes.
void bandMagnitudesNeon(const int32_t *mean, const int16_t *bandShift, int32_t count,
                        int32_t rootShift, int32_t *bandMagnitude) noexcept;
#endif

#if defined(ANR_SIMD_X86)
// The same eight bands at a time on AVX2, and the other AVX2 steps of
// binToBandAvx2 (band_mapping_avx2.cpp).
void bandMagnitudesAvx2(const int32_t *mean, const int16_t *bandShift, int32_t count,
                        int32_t rootShift, int32_t *bandMagnitude) noexcept;
// The means of bands 16..bandCount - 1 for bandCount 24 or 30, as the
// plain sums.
void wideBandMeansAvx2(const int32_t *binPower, int32_t bandCount, int32_t *mean) noexcept;
// The tonal bins of bands 7..20 in the common power scale, as binToBandPlain.
void rescaleTonalAvx2(const int16_t *bandShift, int32_t *binPower) noexcept;
#endif

}  // namespace tovra::spectrum
