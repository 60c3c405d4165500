// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 version of the sub-band presence detector's bounded usual frame,
// four bands per step (WebAssembly with -msimd128; the bands past the last
// multiple of four take the plain loop). The drift is the same for the four
// bands of a step, its groups starting at bands 16 and 20. The Q16 and Q15
// products are the low 32 bits of the exact shifted products, as mulShr32
// gives them (i64x2 extended multiplies). Bands whose presence is graded
// (neither 0 nor full) divide one at a time.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/presence_frame.h"
#include "fixedpoint/basic_ops.h"

namespace tovra::detect {

void usualFrameBoundedSimd128(const PresenceRows &r, const int32_t *magnitude, const int32_t *f,
                              int32_t n, int32_t s) noexcept {
    const v128_t time = wasm_i32x4_const_splat(kTimeWeightQ16);
    const v128_t smoothedThr = wasm_i32x4_const_splat(kSmoothedThrQ15);
    const v128_t instantThr = wasm_i32x4_const_splat(kInstantThrQ15);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const v128_t fv = wasm_v128_load(f + k);
        const v128_t v = wasm_i32x4_add(fv, simd::mulShr32(wasm_i32x4_sub(wasm_v128_load(r.smoothed + k), fv), time, 16));
        wasm_v128_store(r.smoothed + k, v);
        wasm_v128_store(r.windowMin + k, wasm_i32x4_min(wasm_v128_load(r.windowMin + k), v));
        const v128_t F = wasm_i32x4_add(wasm_i32x4_min(v, wasm_v128_load(r.floor + k)), wasm_i32x4_splat(driftFor(k, s)));
        wasm_v128_store(r.floor + k, F);
        const v128_t a = wasm_i32x4_sub(v, F);
        const v128_t b = wasm_i32x4_sub(wasm_v128_load(magnitude + k), F);
        const v128_t full = wasm_v128_or(wasm_i32x4_ge(a, simd::mulShr32(F, smoothedThr, 15)),
                                         wasm_i32x4_ge(b, simd::mulShr32(F, instantThr, 15)));
        // Neither full nor b <= 0: graded.
        const v128_t graded = wasm_v128_andnot(wasm_i32x4_gt(b, wasm_i32x4_const_splat(0)), full);
        const v128_t presence = wasm_v128_and(full, wasm_i32x4_const_splat(fx::kMax16));
        wasm_v128_store64_lane(r.presence + k, wasm_i16x8_narrow_i32x4(presence, presence), 0);
        if (wasm_v128_any_true(graded)) {
            alignas(16) int32_t g[4];
            alignas(16) int32_t bs[4];
            alignas(16) int32_t Fs[4];
            wasm_v128_store(g, graded);
            wasm_v128_store(bs, b);
            wasm_v128_store(Fs, F);
            for (int lane = 0; lane < 4; ++lane)
                if (g[lane] != 0) r.presence[k + lane] = gradedPresence(bs[lane], Fs[lane]);
        }
    }
    for (; k < n; ++k) usualBandBounded(r, magnitude, f, k, s);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_WASM
