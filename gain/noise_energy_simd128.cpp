// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 version of the sum under the noise energy (noise_energy.h)
// (WebAssembly with -msimd128): four bands at a time, the magnitude (abs,
// read unsigned) capped at 2^21 / w and multiplied by the width (SIMD128
// shifts every lane by one count), squared by the unsigned extended
// multiplies into 64-bit lanes and summed; the bands past the last multiple
// of four one by one.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include <cstdint>

#include "gain/gain_kernels.h"
#include "gain/noise_energy.h"

namespace tovra::gain {

uint64_t noiseEnergySumSimd128(const int32_t *noise, int32_t n) noexcept {
    v128_t acc = wasm_i64x2_splat(0);
    int32_t b = 0;
    for (; b + 4 <= n; b += 4) {
        const v128_t mag = wasm_i32x4_abs(wasm_v128_load(&noise[b]));
        const v128_t c = wasm_i32x4_mul(wasm_u32x4_min(mag, wasm_v128_load(&kEnergyBands.cap[b])),
                                        wasm_v128_load(&kEnergyBands.width[b]));
        acc = wasm_i64x2_add(acc, wasm_u64x2_extmul_low_u32x4(c, c));
        acc = wasm_i64x2_add(acc, wasm_u64x2_extmul_high_u32x4(c, c));
    }
    uint64_t sum = static_cast<uint64_t>(wasm_i64x2_extract_lane(acc, 0)) +
                   static_cast<uint64_t>(wasm_i64x2_extract_lane(acc, 1));
    for (; b < n; ++b) sum += energyTerm(noise[b], b);
    return sum;
}

}  // namespace tovra::gain

#endif  // ANR_SIMD_WASM
