/* SPDX-License-Identifier: BSD-3-Clause */
// The detectors' kernel list: every detector loop with vector versions, in
// the form of fixedpoint/kernel_list.h. Each kernel's header says what it
// computes; the plain loops (<kernel>.cpp) are the reference, and the
// vector versions (<kernel>_<isa>.cpp) give the same results for every
// input.
//
//   bandLevels, logSpectrum, findValleys   log_levels.h, band_levels.h
//   segmentRho2, shapeAndCorrelation, smoothCorrelation   tone_shape.h
//   usualFrameBounded   presence_frame.h
//   shiftedDivide       shifted_divide.h
//   weightedSum         weighted_sum.h
//   stationaritySums    stationarity_sums.h
#pragma once

#include <cstdint>

#include "detect/presence_frame.h"
#include "detect/shifted_divide.h"
#include "detect/stationarity_sums.h"
#include "detect/tone_shape.h"
#include "fixedpoint/kernel_list.h"

// X(result, name, (parameters), (arguments), ARM, X86, WIDE, WASM)
#define TOVRA_DETECT_KERNELS(X)                                                                  \
    X(void, bandLevels, (const int32_t *magnitude, int32_t *level, int32_t count),              \
      (magnitude, level, count), Neon, Sse2, Avx2, Simd128)                                     \
    X(void, logSpectrum, (int32_t * prev, const int32_t *bins, int16_t *logQ10, int32_t count), \
      (prev, bins, logQ10, count), Neon, Sse2, Avx2, Simd128)                                   \
    X(int32_t, findValleys, (const int16_t *logQ10, int32_t count, int16_t *valleys),           \
      (logQ10, count, valleys), Neon, Sse2, Avx2, Simd128)                                      \
    X(void, segmentRho2,                                                                        \
      (const int32_t *sDD, const int32_t *sPP, const int32_t *sDP, int16_t *rho2, int32_t count), \
      (sDD, sPP, sDP, rho2, count), Neon, Plain, Avx2, Plain)                                   \
    X(void, shapeAndCorrelation,                                                                \
      (const int16_t *prev, const int16_t *logQ10, const int16_t *valleys, int32_t valleyCount, \
       int16_t *corr, int16_t *dev),                                                            \
      (prev, logQ10, valleys, valleyCount, corr, dev), Neon, Sse2, Avx2, Simd128)               \
    X(SmoothedSummary, smoothCorrelation, (int16_t * smoothed, const int16_t *corr),            \
      (smoothed, corr), Neon, Sse2, Avx2, Simd128)                                              \
    X(void, usualFrameBounded,                                                                  \
      (const PresenceRows &r, const int32_t *magnitude, const int32_t *f, int32_t n, int32_t s), \
      (r, magnitude, f, n, s), Neon, Plain, Avx2, Simd128)                                      \
    X(void, shiftedDivide, (const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count), \
      (d, x, out, count), Neon, Sse2, Avx2, Simd128)                                            \
    X([[nodiscard]] int32_t, weightedSum, (const int32_t *x, const int16_t *w), (x, w), Neon,   \
      Plain, Avx2, Simd128)                                                                     \
    X([[nodiscard]] StationaritySums, stationaritySums,                                         \
      (const int32_t *magnitude, const int32_t *level, const int32_t *background),             \
      (magnitude, level, background), Neon, Plain, Avx2, Plain)

namespace tovra::detect {

TOVRA_DETECT_KERNELS(TOVRA_KERNEL_DECLARE)
TOVRA_DETECT_KERNELS(TOVRA_KERNEL_CALL)

}  // namespace tovra::detect
