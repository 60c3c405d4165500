// SPDX-License-Identifier: BSD-3-Clause
// NEON versions of the two recursive smoothing loops the engine runs every
// frame (fixedpoint/smoothing.h): four elements a turn.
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

[[nodiscard]] inline int32x4_t stepAt(const int32_t *y, const int32_t *x, const int16_t *w,
                                      int32_t i) noexcept {
    const int32x4_t xv = vld1q_s32(&x[i]);
    return vaddq_s32(xv, mulShr15(vqsubq_s32(vld1q_s32(&y[i]), xv), vld1_s16(&w[i])));
}
[[nodiscard]] inline int32x4_t threeAt(const int32_t *y, const int32_t *a, const int32_t *b,
                                       const int16_t *wa, const int16_t *wb, int32_t i) noexcept {
    const int32x4_t yv = vld1q_s32(&y[i]);
    const int32x4_t stepA = mulShr15(vqsubq_s32(vld1q_s32(&a[i]), yv), vld1_s16(&wa[i]));
    const int32x4_t stepB = mulShr15(vqsubq_s32(vld1q_s32(&b[i]), yv), vld1_s16(&wb[i]));
    return vqaddq_s32(vqaddq_s32(yv, stepA), stepB);
}

}  // namespace

// vqsub and vqadd are the saturating difference and sum; vadd wraps. Each
// element depends only on the other arrays' elements at its own index, so a
// count that is not a multiple of four ends with the last four elements,
// worked out before the loop stores anything: the overlap gets the same
// values twice.
void smoothStepNeon(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
    if (count < 4) {
        for (int32_t i = 0; i < count; ++i) y[i] = smoothStep32Wrap(y[i], x[i], w[i]);
        return;
    }
    const auto whole = [&] {
        for (int32_t i = 0; i + 4 <= count; i += 4) vst1q_s32(&y[i], stepAt(y, x, w, i));
    };
    if (count % 4 == 0) return whole();
    const int32x4_t tail = stepAt(y, x, w, count - 4);
    whole();
    vst1q_s32(&y[count - 4], tail);
}

void smoothThreeNeon(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                     const int16_t *wb, int32_t count) noexcept {
    if (count < 4) {
        for (int32_t i = 0; i < count; ++i) y[i] = smoothStepThree(y[i], a[i], b[i], wa[i], wb[i]);
        return;
    }
    const auto whole = [&] {
        for (int32_t i = 0; i + 4 <= count; i += 4) vst1q_s32(&y[i], threeAt(y, a, b, wa, wb, i));
    };
    if (count % 4 == 0) return whole();
    const int32x4_t tail = threeAt(y, a, b, wa, wb, count - 4);
    whole();
    vst1q_s32(&y[count - 4], tail);
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_NEON
