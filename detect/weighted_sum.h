/* SPDX-License-Identifier: BSD-3-Clause */
// Weighted band sum of the second frame detector: over the 24 bands the sum
// of (x[k] w[k]) >> 15 (w the Q15 band weights), each term floored on its
// own and the sum saturating. While every |x| is below 2^26 so is every term
// (w < 1), and no partial sum of 24 can reach 2^31: the plain sum is the
// saturating one. Otherwise the sum is taken again step by step.
//
// weightedSumPlain is the reference (weighted_sum.cpp), and what x86
// without AVX2 runs (SSE2 lacks the signed 32 x 32 -> 64 multiply); NEON
// forms the terms four at a time, and on x86 processors with AVX2
// weightedSumAvx2 eight at a time, chosen when the library is loaded (the
// kernel weightedSum, detect/detect_kernels.h). A test runs every version on the same inputs.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace tovra::detect {

inline constexpr int32_t kWeightedBands = TOVRA_ANR_VAD_BANDS;

// The sum step by step, saturating.
[[nodiscard]] inline int32_t weightedSumSaturating(const int32_t *x, const int16_t *w) noexcept {
    int32_t sum = 0;
    for (int32_t k = 0; k < kWeightedBands; ++k) sum = fx::addSat32(sum, fx::mulShr32(x[k], w[k], 15));
    return sum;
}

}  // namespace tovra::detect
