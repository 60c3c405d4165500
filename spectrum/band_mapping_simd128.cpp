// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 version of the band mapping (WebAssembly with -msimd128): the band
// sums four bins at a time and folded by shuffles, the tonal bins rescaled
// a vector at a time and band values spread with whole-vector stores, over
// the group loops of band_mapping_lanes.h. Lane shifts take their count
// modulo 32, so the counts are kept within 0..31.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "spectrum/band_layout.h"
#include "spectrum/band_mapping.h"
#include "spectrum/analysis_kernels.h"

namespace tovra::spectrum {
namespace {

// Sum of a band's powers, each shifted right by Shift, over Vectors vectors
// of four bins: the lane sums and the sum across wrap like the plain sum.
template <int32_t Vectors, int Shift>
[[nodiscard]] inline int32_t bandSum(const int32_t *p) noexcept {
    v128_t acc = wasm_i32x4_shr(wasm_v128_load(p), Shift);
    for (int32_t j = 1; j < Vectors; ++j) acc = wasm_i32x4_add(acc, wasm_i32x4_shr(wasm_v128_load(p + 4 * j), Shift));
    return simd::addAcross32(acc);
}

// x * 2^n per lane for n in 1..31, clamped to int32, as shlSat32: the shift
// is kept where shifting back gives x again, and replaced by the clamp value
// of x's sign elsewhere. A count of 31 keeps only 0 and -1 (to -2^31, its
// clamp), as every count from 31 on does.
[[nodiscard]] inline v128_t shiftLeftSaturating(v128_t x, uint32_t n) noexcept {
    const v128_t shifted = wasm_i32x4_shl(x, n);
    const v128_t fits = wasm_i32x4_eq(wasm_i32x4_shr(shifted, n), x);
    const v128_t clamp = wasm_v128_xor(wasm_i32x4_shr(x, 31), wasm_i32x4_splat(kMax32));
    return wasm_v128_bitselect(shifted, clamp, fits);
}

// The tonal bins of each band by its own count; the right shift floors,
// and gives the sign for counts from 31 on, like shrFloor32.
inline void rescaleTonal(const int16_t *bandShift, int32_t *binPower) noexcept {
    for (int32_t b = kFirstTonalBand; b <= kLastTonalBand; ++b) {
        const int16_t c = commonPowerShift(bandShift[b]);
        const int32_t first = tonalFirst(b), end = tonalEnd(b);
        const auto rescale = [c](v128_t v) {
            return c >= 0 ? simd::shrClamped32(v, c) : shiftLeftSaturating(v, c < -31 ? 31u : static_cast<uint32_t>(-c));
        };
        if (end - first == 2) {
            int32_t *p = &binPower[first];
            wasm_v128_store64_lane(p, rescale(wasm_v128_load64_zero(p)), 0);
            continue;
        }
        for (int32_t k = first; k < end; k += 4) wasm_v128_store(&binPower[k], rescale(wasm_v128_load(&binPower[k])));
    }
}

// One band value over Bins bins (4 or a multiple of 8).
template <int32_t Bins>
inline void spread(int16_t value, int16_t *bins) noexcept {
    const v128_t v = wasm_i16x8_splat(value);
    if constexpr (Bins == 4) {
        wasm_v128_store64_lane(bins, v, 0);
    } else {
        for (int32_t j = 0; j < Bins / 8; ++j) wasm_v128_store(bins + 8 * j, v);
    }
}

}  // namespace
}  // namespace tovra::spectrum

#include "spectrum/band_mapping_lanes.h"

namespace tovra::spectrum {

void binToBandSimd128(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                      int32_t *binPower, int32_t *bandMagnitude) noexcept {
    static_assert(kWidthGroups.size() == 6);
    groupMagnitudes<0, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<1, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<2, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<3, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<4, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<5, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    rescaleTonal(bandShift, binPower);
}

void bandToBinSimd128(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    bandToBinGroups(bandValues, bandCount, binValues);
}

}  // namespace tovra::spectrum

#endif  // ANR_SIMD_WASM
