// Weighted band sum of the second frame detector: over the 24 bands the sum
// of (x[k] w[k]) >> 15 (w the Q15 band weights), each term floored on its
// own and the sum saturating. While every |x| is below 2^26 so is every term
// (w < 1), and no partial sum of 24 can reach 2^31: the plain sum is the
// saturating one. Otherwise the sum is taken again step by step.
//
// weightedSumPlain is the reference (shape_vad.cpp keeps its own copy of
// it, over the engine's weights, where there is no x86-64 vector version);
// on x86-64 processors with AVX2,
// weightedSumVector forms the terms eight at a time (chosen when the
// library is loaded; SSE2, lacking the signed 32 x 32 -> 64 multiply, keeps
// the plain loop). A test runs every version on the same inputs.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/simd.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace tovra::detect {

inline constexpr int32_t kWeightedBands = TOVRA_ANR_VAD_BANDS;

// The sum step by step, saturating.
[[nodiscard]] inline int32_t weightedSumSaturating(const int32_t *x, const int16_t *w) noexcept {
    int32_t sum = 0;
    for (int32_t k = 0; k < kWeightedBands; ++k) sum = fx::addSat32(sum, fx::mulShr32(x[k], w[k], 15));
    return sum;
}

[[nodiscard]] inline int32_t weightedSumPlain(const int32_t *x, const int16_t *w) noexcept {
    constexpr uint32_t kBound = uint32_t{1} << 26;
    static_assert(int64_t{kWeightedBands} * kBound <= fx::kMax32);
    uint32_t outside = 0;  // bit 27 or above set: some x outside [-2^26, 2^26)
    int32_t sum = 0;
    for (int32_t k = 0; k < kWeightedBands; ++k) {
        outside |= static_cast<uint32_t>(x[k]) + kBound;
        sum = fx::addWrap32(sum, fx::mulShr32(x[k], w[k], 15));
    }
    if ((outside >> 27) == 0) return sum;
    return weightedSumSaturating(x, w);
}

#if defined(ANR_SIMD_SSE2)
[[nodiscard]] int32_t weightedSumVector(const int32_t *x, const int16_t *w) noexcept;
// Both x86-64 versions, for the tests: the SSE2 one is the plain loop.
[[nodiscard]] int32_t weightedSumSse2(const int32_t *x, const int16_t *w) noexcept;
[[nodiscard]] int32_t weightedSumAvx2(const int32_t *x, const int16_t *w) noexcept;
#endif

}  // namespace tovra::detect
