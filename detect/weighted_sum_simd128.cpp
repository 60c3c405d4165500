// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 version of the second frame detector's weighted band sum
// (weighted_sum.h; WebAssembly with -msimd128): four terms per step, each
// the low 32 bits of its exact shifted product as mulShr32 gives it (i64x2
// extended multiplies), added with wrapping (the order does not matter
// modulo 2^32) and folded by shuffles. Same result as the plain loop.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/weighted_sum.h"

namespace tovra::detect {

int32_t weightedSumSimd128(const int32_t *x, const int16_t *w) noexcept {
    static_assert(kWeightedBands % 4 == 0);
    const v128_t bound = wasm_i32x4_const_splat(1 << 26);
    v128_t outside = wasm_i32x4_const_splat(0);
    v128_t sum = wasm_i32x4_const_splat(0);
    for (int32_t k = 0; k < kWeightedBands; k += 4) {
        const v128_t v = wasm_v128_load(x + k);
        outside = wasm_v128_or(outside, wasm_i32x4_add(v, bound));
        sum = wasm_i32x4_add(sum, simd::mulShr32(v, wasm_i32x4_extend_low_i16x8(wasm_v128_load64_zero(w + k)), 15));
    }
    // Some x outside [-2^26, 2^26): bit 27 or above set in its lane.
    if ((simd::orAcross32(outside) >> 27) != 0) return weightedSumSaturating(x, w);
    return simd::addAcross32(sum);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_WASM
