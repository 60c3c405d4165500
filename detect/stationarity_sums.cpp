// SPDX-License-Identifier: BSD-3-Clause
// The plain first pass of the first frame detector (stationarity_sums.h):
// the reference of the AVX2 version.
#include "detect/stationarity_sums.h"

#include "detect/detect_kernels.h"
#include "fixedpoint/basic_ops.h"

namespace tovra::detect {

StationaritySums stationaritySumsPlain(const int32_t *magnitude, const int32_t *level,
                                       const int32_t *background) noexcept {
    using namespace tovra::fx;
    constexpr uint32_t kMagnitudeBound = uint32_t{1} << 26;
    constexpr uint32_t kBackgroundBound = uint32_t{1} << 25;
    uint32_t magnitudeOutside = 0;   // bit 27 or above: a magnitude outside its bound
    uint32_t backgroundOutside = 0;  // bit 26 or above: a background level outside its bound
    uint32_t sumM = 0;
    uint32_t sumB = 0;
    uint32_t sumD = 0;
    int64_t quiet = 0;
    for (int32_t k = 0; k < kStationarityBands; ++k) {
        const auto m = static_cast<uint32_t>(magnitude[k]);
        const auto b = static_cast<uint32_t>(background[k]);
        magnitudeOutside |= m + kMagnitudeBound;
        backgroundOutside |= b + kBackgroundBound;
        sumM += m;
        sumB += b;
        sumD += static_cast<uint32_t>(level[k]) - b;
        quiet += quietTerm(magnitude[k]);
    }
    return {static_cast<int32_t>(sumM), static_cast<int32_t>(sumB), static_cast<int32_t>(sumD),
            quiet > kMax32 ? kMax32 : static_cast<int32_t>(quiet), (magnitudeOutside >> 27) == 0,
            (backgroundOutside >> 26) == 0};
}

}  // namespace tovra::detect
