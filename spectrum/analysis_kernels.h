/* SPDX-License-Identifier: BSD-3-Clause */
// The spectrum stages' kernel list, in the form of fixedpoint/kernel_list.h:
// the block-normalised power spectrum (bin_power.h) and the mapping between
// bins and bands (band_mapping.h). The plain loops (<kernel>.cpp) are the
// reference; the vector versions (<kernel>_<isa>.cpp) give the same results
// for every input.
#pragma once

#include <cstdint>

#include "fixedpoint/kernel_list.h"

// X(result, name, (parameters), (arguments), ARM, X86, WIDE, WASM)
#define TOVRA_SPECTRUM_KERNELS(X)                                                                \
    X(void, binPower,                                                                           \
      (const int32_t *spectrum, int16_t fftScale, int32_t bandCount, int16_t *bandShift,        \
       int32_t *binPower),                                                                      \
      (spectrum, fftScale, bandCount, bandShift, binPower), Neon, Sse2, Avx2, Simd128)          \
    X(void, binToBand,                                                                          \
      (const int16_t *bandShift, int32_t bandCount, int32_t rootShift, int32_t *binPower,       \
       int32_t *bandMagnitude),                                                                 \
      (bandShift, bandCount, rootShift, binPower, bandMagnitude), Neon, Sse2, Avx2, Simd128)    \
    X(void, bandToBin, (const int16_t *bandValues, int32_t bandCount, int16_t *binValues),      \
      (bandValues, bandCount, binValues), Neon, Sse2, Avx2, Simd128)

namespace tovra::spectrum {

TOVRA_SPECTRUM_KERNELS(TOVRA_KERNEL_DECLARE)
TOVRA_SPECTRUM_KERNELS(TOVRA_KERNEL_CALL)

}  // namespace tovra::spectrum
