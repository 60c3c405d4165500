// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the second frame detector's weighted band sum
// (weighted_sum.h): four terms per step by the signed 32 x 32 -> 64 multiply,
// each kept as the low 32 bits of its shifted product as mulShr32 does (the
// narrowing shift keeps bits 15..46), added with wrapping (the order does
// not matter modulo 2^32). Same result as the plain loop.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/weighted_sum.h"

namespace tovra::detect {

int32_t weightedSumNeon(const int32_t *x, const int16_t *w) noexcept {
    static_assert(kWeightedBands % 4 == 0);
    const uint32x4_t bound = vdupq_n_u32(uint32_t{1} << 26);
    uint32x4_t outside = vdupq_n_u32(0);
    int32x4_t sum = vdupq_n_s32(0);
    for (int32_t k = 0; k < kWeightedBands; k += 4) {
        const int32x4_t v = vld1q_s32(x + k);
        const int32x4_t c = vmovl_s16(vld1_s16(w + k));
        outside = vorrq_u32(outside, vaddq_u32(vreinterpretq_u32_s32(v), bound));
        const int32x2_t lo = vshrn_n_s64(vmull_s32(vget_low_s32(v), vget_low_s32(c)), 15);
        sum = vaddq_s32(sum, neon::shrnHigh<15>(lo, neon::mullHigh(v, c)));
    }
    // Some x outside [-2^26, 2^26): bit 27 or above set in its lane.
    if (neon::maxAcross(outside) >= (uint32_t{1} << 27)) return weightedSumSaturating(x, w);
    return neon::addAcross(sum);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_NEON
