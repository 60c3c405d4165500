// SPDX-License-Identifier: BSD-3-Clause
// NEON version of ShiftedDivisor over many numerators: four per step where
// every one of them takes the short path, the step's numerators one at a
// time otherwise (shifted_divide.cpp says how the short path is formed).
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/shifted_divide.h"
#include "fixedpoint/basic_ops.h"

namespace tovra::detect {

void shiftedDivideNeon(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept {
    const ShiftedDivisor::ShortPath p = d.shortPath();
    const uint32x4_t limit = vdupq_n_u32(p.limit);
    const uint32x2_t r = vdup_n_u32(static_cast<uint32_t>(p.reciprocal));
    // USHL takes its count from the low byte: clamped to 64, which gives 0.
    const int64x2_t down = vdupq_n_s64(-static_cast<int64_t>(p.shift < 64 ? p.shift : 64));
    const uint32x4_t saturateFrom = vdupq_n_u32(p.saturateFrom);
    const int32x4_t up = vdupq_n_s32(p.leftShift);
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const uint32x4_t n = vreinterpretq_u32_s32(vld1q_s32(x + k));
        if (neon::minAcross(vcltq_u32(n, limit)) == 0) {
            for (int32_t i = k; i < k + 4; ++i) out[i] = d(x[i]);
            continue;
        }
        const uint64x2_t lo = vshlq_u64(vmull_u32(vget_low_u32(n), r), down);
        const uint64x2_t hi = vshlq_u64(neon::mullHigh(n, vcombine_u32(r, r)), down);
        const uint32x4_t v = vcombine_u32(vmovn_u64(lo), vmovn_u64(hi));
        const uint32x4_t shifted = vshlq_u32(v, up);
        const uint32x4_t q = vbslq_u32(vcgeq_u32(v, saturateFrom), vdupq_n_u32(fx::kMax32), shifted);
        vst1q_s32(out + k, vreinterpretq_s32_u32(q));
    }
    for (; k < count; ++k) out[k] = d(x[k]);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_NEON
