// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 version of the block-normalised power spectrum (WebAssembly with
// -msimd128): the band loop of bin_power_lanes.h over a band step like
// SSE2's, the shift from the OR of the components' wrapping magnitudes, the
// squares summed per bin by i32x4.dot_i16x8_s.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include "fixedpoint/basic_ops.h"
#include "spectrum/band_layout.h"
#include "spectrum/bin_power.h"
#include "spectrum/analysis_kernels.h"

namespace tovra::spectrum {
namespace {

using namespace tovra::fx;

// One band of 2 * Pairs bins. The components are shifted right by
// max(s, 0) and left by max(-s, 0) (one of the two is zero; s is within
// [-14, 16], inside the lane width), narrowed to int16 (they already fit, so
// the saturation never acts) and squared and summed per bin by the dot
// product. Its sum wraps only for r = i = -32768, to 0x80000000;
// subtracting the top bit turns that into the clamp value 2^31 - 1 and
// leaves every other sum alone.
template <int32_t Pairs>
inline void bandPowers(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                       int32_t *power) noexcept {
    v128_t bits = wasm_i32x4_abs(wasm_v128_load(bins));
    for (int32_t j = 1; j < Pairs; ++j) bits = wasm_v128_or(bits, wasm_i32x4_abs(wasm_v128_load(bins + 4 * j)));
    const int32_t s = blockShiftOfBits(tovra::simd::orAcross32(bits));
    *bandShift = static_cast<int16_t>(fftScale - s);

    const uint32_t right = static_cast<uint32_t>(s > 0 ? s : 0);
    const uint32_t left = static_cast<uint32_t>(s < 0 ? -s : 0);
    const auto scaled = [&](const int32_t *p) {
        return wasm_i32x4_shl(wasm_i32x4_shr(wasm_v128_load(p), right), left);
    };
    const auto squares = [](v128_t ri) {
        const v128_t p = wasm_i32x4_dot_i16x8(ri, ri);
        return wasm_i32x4_sub(p, wasm_u32x4_shr(p, 31));
    };
    if constexpr (Pairs == 1) {
        const v128_t v = scaled(bins);
        wasm_v128_store64_lane(power, squares(wasm_i16x8_narrow_i32x4(v, v)), 0);
    } else {
        for (int32_t j = 0; j < Pairs; j += 2)
            wasm_v128_store(power + 2 * j,
                            squares(wasm_i16x8_narrow_i32x4(scaled(bins + 4 * j), scaled(bins + 4 * j + 4))));
    }
}

}  // namespace
}  // namespace tovra::spectrum

#include "spectrum/bin_power_lanes.h"

namespace tovra::spectrum {

void binPowerSimd128(const int32_t *spectrum, int16_t fftScale, int32_t bandCount, int16_t *bandShift,
                     int32_t *binPower) noexcept {
    binPowerGroups(spectrum, fftScale, bandCount, bandShift, binPower);
}

}  // namespace tovra::spectrum

#endif  // ANR_SIMD_WASM
