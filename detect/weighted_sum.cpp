// SPDX-License-Identifier: BSD-3-Clause
// The plain weighted band sum of the second frame detector
// (weighted_sum.h): the reference of the AVX2 version.
#include "detect/weighted_sum.h"

#include "detect/detect_kernels.h"

namespace tovra::detect {

int32_t weightedSumPlain(const int32_t *x, const int16_t *w) noexcept {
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

}  // namespace tovra::detect
