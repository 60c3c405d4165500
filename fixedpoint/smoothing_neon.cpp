// SPDX-License-Identifier: BSD-3-Clause
// NEON versions of the two recursive smoothing loops the engine runs every
// frame (fixedpoint/smoothing.h): four elements a turn, the tail by the
// plain element steps.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include "fixedpoint/fixedpoint_kernels.h"
#include "fixedpoint/smoothing.h"

namespace tovra::fx {

namespace {

// (w * d) >> 15 per lane, taken as int32: the exact 64-bit products, and
// vshrn keeps bits 15..46 of each, which is the low half of the shifted value.
[[nodiscard]] inline int32x4_t mulShr15(int32x4_t d, int16x4_t w) noexcept {
    const int32x4_t w32 = vmovl_s16(w);
    const int32x2_t lo = vshrn_n_s64(vmull_s32(vget_low_s32(d), vget_low_s32(w32)), 15);
    return neon::shrnHigh<15>(lo, neon::mullHigh(d, w32));
}

}  // namespace

// vqsub and vqadd are the saturating difference and sum; vadd wraps.
void smoothStepNeon(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const int32x4_t xv = vld1q_s32(&x[i]);
        const int32x4_t d = vqsubq_s32(vld1q_s32(&y[i]), xv);
        vst1q_s32(&y[i], vaddq_s32(xv, mulShr15(d, vld1_s16(&w[i]))));
    }
    for (; i < count; ++i) y[i] = smoothStep32Wrap(y[i], x[i], w[i]);
}

void smoothThreeNeon(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                       const int16_t *wb, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const int32x4_t yv = vld1q_s32(&y[i]);
        const int32x4_t stepA = mulShr15(vqsubq_s32(vld1q_s32(&a[i]), yv), vld1_s16(&wa[i]));
        const int32x4_t stepB = mulShr15(vqsubq_s32(vld1q_s32(&b[i]), yv), vld1_s16(&wb[i]));
        vst1q_s32(&y[i], vqaddq_s32(vqaddq_s32(yv, stepA), stepB));
    }
    for (; i < count; ++i) y[i] = smoothStepThree(y[i], a[i], b[i], wa[i], wb[i]);
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_NEON
