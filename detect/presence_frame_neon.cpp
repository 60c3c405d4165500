// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the sub-band presence detector's bounded usual frame, four
// bands per step (the bands past the last multiple of four take the plain
// loop). The drift is the same for the four bands of a step, its groups
// starting at bands 16 and 20. The Q16 and Q15 products take the signed
// 32 x 32 -> 64 multiply and the narrowing shift, which keeps the low 32
// bits of the shifted product as mulShr32 does. Bands whose presence is
// graded (neither 0 nor full) divide one at a time.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/presence_frame.h"
#include "fixedpoint/basic_ops.h"

namespace tovra::detect {
namespace {

// mulShr32(x, c, s) per lane, for a constant c.
template <int kShift>
[[nodiscard]] inline int32x4_t mulShrNeon(int32x4_t x, int32_t c) noexcept {
    return vcombine_s32(vshrn_n_s64(vmull_n_s32(vget_low_s32(x), c), kShift),
                        vshrn_n_s64(neon::mullHighN(x, c), kShift));
}

}  // namespace

void usualFrameBoundedNeon(const PresenceRows &r, const int32_t *magnitude, const int32_t *f,
                           int32_t n, int32_t s) noexcept {
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const int32x4_t fv = vld1q_s32(f + k);
        const int32x4_t v = vaddq_s32(fv, mulShrNeon<16>(vsubq_s32(vld1q_s32(r.smoothed + k), fv), kTimeWeightQ16));
        vst1q_s32(r.smoothed + k, v);
        vst1q_s32(r.windowMin + k, vminq_s32(vld1q_s32(r.windowMin + k), v));
        const int32x4_t F = vaddq_s32(vminq_s32(v, vld1q_s32(r.floor + k)), vdupq_n_s32(driftFor(k, s)));
        vst1q_s32(r.floor + k, F);
        const int32x4_t a = vsubq_s32(v, F);
        const int32x4_t b = vsubq_s32(vld1q_s32(magnitude + k), F);
        const uint32x4_t full = vorrq_u32(vcgeq_s32(a, mulShrNeon<15>(F, kSmoothedThrQ15)),
                                          vcgeq_s32(b, mulShrNeon<15>(F, kInstantThrQ15)));
        // Neither full nor b <= 0: graded.
        const uint32x4_t graded = vbicq_u32(vcgtq_s32(b, vdupq_n_s32(0)), full);
        vst1_s16(r.presence + k, vmovn_s32(vreinterpretq_s32_u32(vandq_u32(full, vdupq_n_u32(fx::kMax16)))));
        if (neon::maxAcross(graded) != 0) {
            uint32_t g[4];
            int32_t bs[4];
            int32_t Fs[4];
            vst1q_u32(g, graded);
            vst1q_s32(bs, b);
            vst1q_s32(Fs, F);
            for (int lane = 0; lane < 4; ++lane)
                if (g[lane] != 0) r.presence[k + lane] = gradedPresence(bs[lane], Fs[lane]);
        }
    }
    for (; k < n; ++k) usualBandBounded(r, magnitude, f, k, s);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_NEON
