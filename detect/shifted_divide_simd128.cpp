// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 version of ShiftedDivisor over many numerators (WebAssembly with
// -msimd128): four per step where every one of them takes the short path,
// the step's numerators one at a time otherwise (shifted_divide.cpp says how
// the short path is formed). The exact products come from the unsigned
// i64x2 extended multiplies.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/shifted_divide.h"
#include "fixedpoint/basic_ops.h"

namespace tovra::detect {

void shiftedDivideSimd128(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept {
    const ShiftedDivisor::ShortPath p = d.shortPath();
    const v128_t limit = wasm_i32x4_splat(static_cast<int32_t>(p.limit));
    const v128_t r = wasm_i32x4_splat(p.reciprocal);
    // 64-bit lane shifts take their count modulo 64; the products are below
    // 2^61, so a count of 63 gives the 0 that every larger one does.
    const uint32_t down = p.shift < 63 ? static_cast<uint32_t>(p.shift) : 63u;
    const v128_t saturateFrom = wasm_i32x4_splat(static_cast<int32_t>(p.saturateFrom));
    const uint32_t up = static_cast<uint32_t>(p.leftShift);
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const v128_t n = wasm_v128_load(x + k);
        if (!wasm_i32x4_all_true(wasm_u32x4_lt(n, limit))) {
            for (int32_t i = k; i < k + 4; ++i) out[i] = d(x[i]);
            continue;
        }
        const v128_t lo = wasm_u64x2_shr(wasm_u64x2_extmul_low_u32x4(n, r), down);
        const v128_t hi = wasm_u64x2_shr(wasm_u64x2_extmul_high_u32x4(n, r), down);
        const v128_t v = wasm_i32x4_shuffle(lo, hi, 0, 2, 4, 6);
        const v128_t inRange = wasm_u32x4_lt(v, saturateFrom);  // no saturation
        wasm_v128_store(out + k, wasm_v128_bitselect(wasm_i32x4_shl(v, up), wasm_i32x4_splat(fx::kMax32), inRange));
    }
    for (; k < count; ++k) out[k] = d(x[k]);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_WASM
