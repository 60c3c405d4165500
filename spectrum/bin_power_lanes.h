/* SPDX-License-Identifier: BSD-3-Clause */
// The vector power spectrum's band loop, written once over an instruction
// set's band step: included by bin_power_neon.cpp and bin_power_sse2.cpp
// after each has defined, in an unnamed namespace, bandPowers<Pairs> (one
// band of 2 * Pairs bins) and, on NEON, singleBinPowers4, pairBinPowers4
// and fourBandPowers<Pairs> (bands 0..3, 5..8 and any four neighbours of
// one width four at a time, a band per lane with its own count, which
// spares the per-band scalar work). The bands go
// in groups of one width (spectrum/band_layout.h).
#pragma once

#include <cstdint>
#include <type_traits>

#include "spectrum/band_layout.h"
#include "spectrum/bin_power.h"

namespace tovra::spectrum {
namespace {

// The bands of width group G that lie below bandCount (an int32_t, or a
// std::integral_constant for a count known at compile time).
template <int G, typename Count>
inline void groupPowers(const int32_t *spectrum, int16_t fftScale, Count bandCount,
                        int16_t *bandShift, int32_t *binPower) noexcept {
    constexpr bands::WidthGroup g = bands::kWidthGroups[G];
    const int32_t end = g.end < bandCount ? g.end : bandCount;
    int32_t b = g.first;
#if defined(ANR_SIMD_NEON)
    if constexpr (g.bins == 1) {
        static_assert(g.first == 0 && g.end >= 4 && bands::kEdges[4] - bands::kEdges[0] == 4);
        if (end >= 4) {
            singleBinPowers4(&spectrum[2 * bands::kEdges[0]], fftScale, bandShift, &binPower[bands::kEdges[0]]);
            b = 4;
        }
    } else if constexpr (g.bins == 2) {
        static_assert(g.first == 5 && g.end >= 9 && bands::kEdges[9] - bands::kEdges[5] == 8);
        if (end >= 9) {
            pairBinPowers4(&spectrum[2 * bands::kEdges[5]], fftScale, &bandShift[5], &binPower[bands::kEdges[5]]);
            b = 9;
        }
    } else {
        for (; b + 4 <= end; b += 4) {
            const int32_t k = bands::kEdges[b];
            fourBandPowers<g.bins / 2>(&spectrum[2 * k], fftScale, &bandShift[b], &binPower[k]);
        }
    }
#endif
    for (; b < end; ++b) {
        const int32_t k = bands::kEdges[b];
        if constexpr (g.bins == 1) {
            singleBinPower(&spectrum[2 * k], fftScale, &bandShift[b], &binPower[k]);
        } else {
            bandPowers<g.bins / 2>(&spectrum[2 * k], fftScale, &bandShift[b], &binPower[k]);
        }
    }
}

// Every group of widths in turn.
template <typename Count>
inline void binPowerGroupsOf(const int32_t *spectrum, int16_t fftScale, Count bandCount,
                             int16_t *bandShift, int32_t *binPower) noexcept {
    static_assert(bands::kWidthGroups.size() == 6);
    groupPowers<0>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<1>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<2>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<3>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<4>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<5>(spectrum, fftScale, bandCount, bandShift, binPower);
}

// Where the narrow groups (bands 0..20, the engine's band counts cover them
// whole) are all there, their every band's place fixed at compile time (no
// test of the count per band), and the wide groups' too at the engine's
// band counts; any other count as it comes.
inline void binPowerGroups(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                           int16_t *bandShift, int32_t *binPower) noexcept {
    constexpr int32_t kNarrowEnd = bands::kWidthGroups[3].end;
    static_assert(kNarrowEnd <= bands::kBandCount8k);
    if (bandCount >= kNarrowEnd) {
        const std::integral_constant<int32_t, kNarrowEnd> narrow{};
        groupPowers<0>(spectrum, fftScale, narrow, bandShift, binPower);
        groupPowers<1>(spectrum, fftScale, narrow, bandShift, binPower);
        groupPowers<2>(spectrum, fftScale, narrow, bandShift, binPower);
        groupPowers<3>(spectrum, fftScale, narrow, bandShift, binPower);
        bands::withBandCount(bandCount, [&](auto count) {
            groupPowers<4>(spectrum, fftScale, count, bandShift, binPower);
            groupPowers<5>(spectrum, fftScale, count, bandShift, binPower);
        });
    } else {
        binPowerGroupsOf(spectrum, fftScale, bandCount, bandShift, binPower);
    }
}

}  // namespace
}  // namespace tovra::spectrum
