// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 versions of the two recursive smoothing loops the engine runs
// every frame (fixedpoint/smoothing.h; WebAssembly with -msimd128): four
// elements a turn, the tail by the plain element steps. SIMD128 has no
// saturating 32-bit arithmetic (tovra::simd::addSat32 and subSat32 make it
// from the signs) and no 32 x 32-bit high product: (w * d) >> 15 comes from
// the exact 64-bit products of i64x2 extended multiplies.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include "fixedpoint/fixedpoint_kernels.h"
#include "fixedpoint/smoothing.h"

namespace tovra::fx {

namespace {

// low32((w * d) >> 15) per lane, as mulShr32(w, d, 15), for the four
// weights at w.
[[nodiscard]] inline v128_t mulShr15(v128_t d, const int16_t *w) noexcept {
    return simd::mulShr32(d, wasm_i32x4_extend_low_i16x8(wasm_v128_load64_zero(w)), 15);
}

}  // namespace

void smoothStepSimd128(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const v128_t xv = wasm_v128_load(&x[i]);
        const v128_t d = simd::subSat32(wasm_v128_load(&y[i]), xv);
        wasm_v128_store(&y[i], wasm_i32x4_add(xv, mulShr15(d, &w[i])));
    }
    for (; i < count; ++i) y[i] = smoothStep32Wrap(y[i], x[i], w[i]);
}

void smoothThreeSimd128(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                        const int16_t *wb, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const v128_t yv = wasm_v128_load(&y[i]);
        const v128_t stepA = mulShr15(simd::subSat32(wasm_v128_load(&a[i]), yv), &wa[i]);
        const v128_t stepB = mulShr15(simd::subSat32(wasm_v128_load(&b[i]), yv), &wb[i]);
        wasm_v128_store(&y[i], simd::addSat32(simd::addSat32(yv, stepA), stepB));
    }
    for (; i < count; ++i) y[i] = smoothStepThree(y[i], a[i], b[i], wa[i], wb[i]);
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_WASM
