// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 version of the bin weighting (WebAssembly with -msimd128): four
// components per register, two bins, each times its bin's gain with the
// exact 64-bit products of i64x2 extended multiplies (SIMD128 has no
// 32 x 32-bit high product), shifted by 15 and taken as int32.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include <cstddef>
#include <cstdint>

#include "gain/bin_weighting.h"
#include "gain/gain_kernels.h"

namespace tovra::gain {
namespace {

template <bool kDescending>
void weightRun(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        v128_t g4 = wasm_v128_load64_zero(kDescending ? gains - i - 3 : gains + i);
        if (kDescending) g4 = wasm_i16x8_shuffle(g4, g4, 3, 2, 1, 0, 4, 5, 6, 7);
        const v128_t g = wasm_i32x4_extend_low_i16x8(g4);  // g0 g1 g2 g3
        int32_t *p = bins + 2 * i;
        wasm_v128_store(p, simd::mulShr32(wasm_v128_load(p), wasm_i32x4_shuffle(g, g, 0, 0, 1, 1), 15));
        wasm_v128_store(p + 4, simd::mulShr32(wasm_v128_load(p + 4), wasm_i32x4_shuffle(g, g, 2, 2, 3, 3), 15));
    }
    weightRunPlain<kDescending>(bins + 2 * i, kDescending ? gains - i : gains + i, count - i);
}

}  // namespace
}  // namespace tovra::gain

#include "gain/bin_weighting_lanes.h"

namespace tovra::gain {

void weightSpectrumSimd128(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
    weightSpectrumRuns(spectrum, binGain);
}

}  // namespace tovra::gain

#endif  // ANR_SIMD_WASM
