// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the first frame detector's first pass: four bands per
// step, the sums wrapping in 32-bit lanes. The quietness term is SQXTN
// (sat16) of m >> 9 and SQDMULL of it by itself, which is 2 s^2 saturated
// to 2^31 - 1 exactly as the plain term (only -32768 squared saturates);
// the terms, never negative, are widened to 64 bits pairwise as they are
// added. Same results as the plain loop.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/stationarity_sums.h"

namespace tovra::detect {

StationaritySums stationaritySumsNeon(const int32_t *magnitude, const int32_t *level,
                                      const int32_t *background) noexcept {
    static_assert(kStationarityBands % 4 == 0);
    const uint32x4_t magnitudeBound = vdupq_n_u32(uint32_t{1} << 26);
    const uint32x4_t backgroundBound = vdupq_n_u32(uint32_t{1} << 25);
    uint32x4_t magnitudeOutside = vdupq_n_u32(0);
    uint32x4_t backgroundOutside = vdupq_n_u32(0);
    int32x4_t sumM = vdupq_n_s32(0);
    int32x4_t sumB = vdupq_n_s32(0);
    int32x4_t sumD = vdupq_n_s32(0);
    uint64x2_t quiet = vdupq_n_u64(0);
    for (int32_t k = 0; k < kStationarityBands; k += 4) {
        const int32x4_t m = vld1q_s32(magnitude + k);
        const int32x4_t b = vld1q_s32(background + k);
        magnitudeOutside = vorrq_u32(magnitudeOutside, vaddq_u32(vreinterpretq_u32_s32(m), magnitudeBound));
        backgroundOutside = vorrq_u32(backgroundOutside, vaddq_u32(vreinterpretq_u32_s32(b), backgroundBound));
        sumM = vaddq_s32(sumM, m);
        sumB = vaddq_s32(sumB, b);
        sumD = vaddq_s32(sumD, vsubq_s32(vld1q_s32(level + k), b));
        const int16x4_t s = vqmovn_s32(vshrq_n_s32(m, 9));
        quiet = vpadalq_u32(quiet, vreinterpretq_u32_s32(vqdmull_s16(s, s)));
    }
    // Some value outside its bound: bit 27 (magnitudes) or 26 (levels) or above set in a lane.
    const uint32_t mOut = neon::maxAcross(vandq_u32(magnitudeOutside, vdupq_n_u32(0xF8000000u)));
    const uint32_t bOut = neon::maxAcross(vandq_u32(backgroundOutside, vdupq_n_u32(0xFC000000u)));
    const uint64_t q = vgetq_lane_u64(quiet, 0) + vgetq_lane_u64(quiet, 1);
    return {neon::addAcross(sumM), neon::addAcross(sumB), neon::addAcross(sumD),
            q > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(q), mOut == 0, bOut == 0};
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_NEON
