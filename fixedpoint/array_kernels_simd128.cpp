// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 versions of the fills and the minimum (WebAssembly with
// -msimd128): whole registers a store, two running minima folded by
// shuffles at the end (SIMD128 has no reduction across lanes), the tails
// one by one.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {

void setInt16Simd128(int16_t *dst, int32_t count, int16_t value) noexcept {
    const v128_t v = wasm_i16x8_splat(value);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        wasm_v128_store(dst + i, v);
        wasm_v128_store(dst + i + 8, v);
    }
    for (; i < count; ++i) dst[i] = value;
}

void setInt32Simd128(int32_t *dst, int32_t count, int32_t value) noexcept {
    const v128_t v = wasm_i32x4_splat(value);
    int32_t i = 0;
    // Thirty-two values per turn, then eight.
    for (; i + 32 <= count; i += 32) {
#pragma GCC unroll 8
        for (int32_t j = 0; j < 32; j += 4) wasm_v128_store(dst + i + j, v);
    }
    for (; i + 8 <= count; i += 8) {
        wasm_v128_store(dst + i, v);
        wasm_v128_store(dst + i + 4, v);
    }
    for (; i < count; ++i) dst[i] = value;
}

int32_t minInt32Simd128(const int32_t *x, int32_t count) noexcept {
    v128_t m0 = wasm_i32x4_splat(x[0]), m1 = m0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        m0 = wasm_i32x4_min(m0, wasm_v128_load(x + i));
        m1 = wasm_i32x4_min(m1, wasm_v128_load(x + i + 4));
    }
    int32_t r = simd::minAcross32(wasm_i32x4_min(m0, m1));
    for (; i < count; ++i) r = x[i] < r ? x[i] : r;
    return r;
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_WASM
