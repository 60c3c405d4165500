// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the sum under the noise energy (noise_energy.h): four
// bands at a time, the magnitude (ABS, read unsigned) capped at 2^21 / w and
// shifted by the width in 32-bit lanes, squared and summed by UMLAL into
// 64-bit lanes; the bands past the last multiple of four one by one.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <cstdint>

#include "gain/gain_kernels.h"
#include "gain/noise_energy.h"

namespace tovra::gain {

uint64_t noiseEnergySumNeon(const int32_t *noise, int32_t n) noexcept {
    uint64x2_t lo = vdupq_n_u64(0), hi = vdupq_n_u64(0);
    int32_t b = 0;
    for (; b + 4 <= n; b += 4) {
        const uint32x4_t mag = vreinterpretq_u32_s32(vabsq_s32(vld1q_s32(&noise[b])));
        const uint32x4_t c = vshlq_u32(vminq_u32(mag, vld1q_u32(&kEnergyBands.cap[b])),
                                       vld1q_s32(&kEnergyBands.widthLog2[b]));
        lo = vmlal_u32(lo, vget_low_u32(c), vget_low_u32(c));
        hi = vmlal_u32(hi, vget_high_u32(c), vget_high_u32(c));
    }
    const uint64x2_t both = vaddq_u64(lo, hi);
    uint64_t acc = vgetq_lane_u64(both, 0) + vgetq_lane_u64(both, 1);
    for (; b < n; ++b) acc += energyTerm(noise[b], b);
    return acc;
}

}  // namespace tovra::gain

#endif  // ANR_SIMD_NEON
