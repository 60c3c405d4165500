/* SPDX-License-Identifier: BSD-3-Clause */
// The vector band mapping's loops over the groups of one band width,
// written once over an instruction set's band steps: included by
// band_mapping_neon.cpp and band_mapping_sse2.cpp after each has defined, in
// an unnamed namespace, bandSum<Vectors, Shift> (a band's wrapping sum of
// shifted powers) and spread<Bins> (one band value over its bins).
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "spectrum/band_layout.h"
#include "spectrum/band_mapping.h"

namespace tovra::spectrum {
namespace {

// Means (NEON and AVX2, whose magnitudes then go several bands at a time) or
// magnitudes of the bands of width group G below bandCount. A band of one bin
// is its own mean, one of two bins the sum of the halves.
// bandCount is an int32_t, or a std::integral_constant for a count known
// at compile time (no test of the count per band).
template <int G, bool Means, typename Count = int32_t>
inline void groupMagnitudes(const int16_t *bandShift, Count bandCount, int32_t rootShift,
                            const int32_t *binPower, int32_t *out) noexcept {
    constexpr WidthGroup g = kWidthGroups[G];
    constexpr int shift = exactLog2(g.bins);
    const int32_t end = g.end < bandCount ? g.end : bandCount;
    for (int32_t b = g.first; b < end; ++b) {
        const int32_t *p = &binPower[kEdges[b]];
        int32_t mean;
        if constexpr (g.bins == 1) {
            mean = p[0];
        } else if constexpr (g.bins == 2) {
            mean = addWrap32(p[0] >> 1, p[1] >> 1);
        } else {
            mean = bandSum<g.bins / 4, shift>(p);
        }
        if constexpr (Means) {
            static_cast<void>(bandShift);
            static_cast<void>(rootShift);
            out[b] = mean;
        } else {
            out[b] = magnitudeOf(mean, bandShift[b], rootShift);
        }
    }
}

// Band values of width group G (below bandCount) over their bins.
template <int G>
inline void groupSpread(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    constexpr WidthGroup g = kWidthGroups[G];
    const int32_t end = g.end < bandCount ? g.end : bandCount;
    for (int32_t b = g.first; b < end; ++b) {
        int16_t *p = &binValues[kEdges[b]];
        if constexpr (g.bins < 4) {
            for (int32_t k = 0; k < g.bins; ++k) p[k] = bandValues[b];
        } else {
            spread<g.bins>(bandValues[b], p);
        }
    }
}

// BandToBin over the groups of widths.
inline void bandToBinGroups(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    for (int32_t k = 0; k < kEdges[0]; ++k) binValues[k] = 0;
    groupSpread<0>(bandValues, bandCount, binValues);
    groupSpread<1>(bandValues, bandCount, binValues);
    groupSpread<2>(bandValues, bandCount, binValues);
    groupSpread<3>(bandValues, bandCount, binValues);
    groupSpread<4>(bandValues, bandCount, binValues);
    groupSpread<5>(bandValues, bandCount, binValues);
    binValues[kEdges[bandCount]] = bandValues[bandCount - 1];
}

}  // namespace
}  // namespace tovra::spectrum
