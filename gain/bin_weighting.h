/* SPDX-License-Identifier: BSD-3-Clause */
// Spectral weighting with one real Q15 gain per bin, shared by the frame
// driver and Tovra_ipcANR_GainMultMag.
//
// The spectrum is conjugate-symmetric (the transform of a real frame), so
// bins k and N - k carry the same gain; bins 0 and N/2 are weighted once.
// Each component becomes (x * g) >> 15 from the exact 64-bit product with
// an arithmetic shift, taken as int32: for g <= 32767 the result cannot
// leave the int32 range, and a gain of -32768 negates the value with the
// single exception -2^31, which wraps to itself.
//
// weightSpectrumPlain is the reference (bin_weighting.cpp); the vector
// versions give the same components (the kernel weightSpectrum,
// gain/gain_kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fixedpoint/basic_ops.h"

namespace tovra::gain {

// One interleaved bin (re, im) times a Q15 gain.
inline void weightBin(int32_t *bin, int16_t g) noexcept {
    bin[0] = fx::mulShr32(bin[0], g, 15);
    bin[1] = fx::mulShr32(bin[1], g, 15);
}

// bins[2i], bins[2i + 1] times gains[i] (ascending) or gains[-i] (descending
// from the gain of the first bin), i < count: the runs of the plain loop,
// and the vector versions' tails.
template <bool kDescending>
inline void weightRunPlain(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        weightBin(&bins[2 * i], kDescending ? *(gains - i) : gains[i]);
}

}  // namespace tovra::gain
