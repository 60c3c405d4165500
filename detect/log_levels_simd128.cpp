// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 versions of the stable-tone detector's log spectrum, eight bins
// per step, of its valley search, eight inner bins per step, and of the
// first frame detector's band levels, four bands per step (WebAssembly with
// -msimd128). SIMD128 has neither a count of leading bits nor per-lane
// shifts: floor(log2 x) comes from the exponent of x converted to float,
// after clearing every bit that has a set bit just above it (that keeps the
// leading bit and leaves no two adjacent ones, so the conversion cannot
// round up to the next power of two), and x is normalised by multiplying
// with 2^(30 - e), built as a float, an exact product below 2^31. The four
// segments are looked up one lane at a time.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include <cstdint>

#include "detect/band_levels.h"
#include "detect/detect_kernels.h"
#include "detect/log_levels.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"

namespace tovra::detect {
namespace {

// The logarithm of four values: exponent and Q15 fraction, valid in the
// lanes of positive values (the others hold some value inside the table).
struct Log2Lanes {
    v128_t exponent;
    v128_t fraction;
};

[[nodiscard]] inline Log2Lanes log2Simd128(v128_t x) noexcept {
    const v128_t sparse = wasm_v128_andnot(x, wasm_u32x4_shr(x, 1));
    const v128_t e = wasm_i32x4_sub(wasm_u32x4_shr(wasm_f32x4_convert_i32x4(sparse), 23), wasm_i32x4_const_splat(127));
    // 2^(30 - e) as an integer, through the float with that exponent.
    const v128_t scale = wasm_i32x4_trunc_sat_f32x4(wasm_i32x4_shl(wasm_i32x4_sub(wasm_i32x4_const_splat(157), e), 23));
    const v128_t xn = wasm_i32x4_mul(x, scale);
    // Masked to 0..31 so that the lanes of non-positive values stay inside the table.
    const v128_t i = wasm_v128_and(wasm_u32x4_shr(xn, 25), wasm_i32x4_const_splat(31));
    const v128_t a = wasm_v128_and(wasm_u32x4_shr(xn, 10), wasm_i32x4_const_splat(0x7FFF));
    const auto seg = [](int32_t index) { return static_cast<int32_t>(kLog2Segments[static_cast<uint32_t>(index)]); };
    const v128_t s = wasm_i32x4_make(seg(wasm_i32x4_extract_lane(i, 0)), seg(wasm_i32x4_extract_lane(i, 1)),
                                     seg(wasm_i32x4_extract_lane(i, 2)), seg(wasm_i32x4_extract_lane(i, 3)));
    const v128_t L = wasm_u32x4_shr(s, 16);
    const v128_t D = wasm_v128_and(s, wasm_i32x4_const_splat(0xFFFF));
    return {e, wasm_i32x4_add(L, wasm_u32x4_shr(wasm_i32x4_mul(D, a), 15))};  // D a < 2^26
}

// logQ10 of four sums (0 for a sum <= 0).
[[nodiscard]] inline v128_t logQ10Simd128(v128_t x) noexcept {
    const Log2Lanes l = log2Simd128(x);
    const v128_t q10 = wasm_i32x4_add(wasm_i32x4_shl(l.exponent, 10), wasm_u32x4_shr(l.fraction, 5));
    return wasm_v128_and(q10, wasm_i32x4_gt(x, wasm_i32x4_const_splat(0)));
}

// bandLevel of four magnitudes: exponent and fraction 0 for a magnitude <= 0.
[[nodiscard]] inline v128_t bandLevelSimd128(v128_t x) noexcept {
    const Log2Lanes l = log2Simd128(x);
    const v128_t positive = wasm_i32x4_gt(x, wasm_i32x4_const_splat(0));
    const v128_t e = wasm_v128_and(l.exponent, positive);
    const v128_t f = wasm_v128_and(l.fraction, positive);
    const v128_t c = wasm_i32x4_splat(fx::kTenLog10Of2Q13);
    return wasm_i32x4_add(wasm_i32x4_mul(wasm_i32x4_sub(e, wasm_i32x4_const_splat(9)), c),
                          wasm_i32x4_shr(wasm_i32x4_mul(f, c), 15));
}

}  // namespace

void bandLevelsSimd128(const int32_t *magnitude, int32_t *level, int32_t count) noexcept {
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) wasm_v128_store(level + k, bandLevelSimd128(wasm_v128_load(magnitude + k)));
    bandLevelsPlain(magnitude + k, level + k, count - k);
}

void logSpectrumSimd128(int32_t *prev, const int32_t *bins, int16_t *logQ10, int32_t count) noexcept {
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const v128_t b0 = wasm_v128_load(bins + k), b1 = wasm_v128_load(bins + k + 4);
        const v128_t s0 = simd::addSat32(wasm_v128_load(prev + k), b0);
        const v128_t s1 = simd::addSat32(wasm_v128_load(prev + k + 4), b1);
        wasm_v128_store(prev + k, b0);
        wasm_v128_store(prev + k + 4, b1);
        // 0..31743: the saturating narrowing is exact.
        wasm_v128_store(logQ10 + k, wasm_i16x8_narrow_i32x4(logQ10Simd128(s0), logQ10Simd128(s1)));
    }
    logSpectrumPlain(prev + k, bins + k, logQ10 + k, count - k);
}

int32_t findValleysSimd128(const int16_t *logQ10, int32_t count, int16_t *valleys) noexcept {
    int32_t n = 0;
    if (logQ10[0] < logQ10[1]) valleys[n++] = 0;
    int32_t i = 1;
    // Each step reads bins i - 1 .. i + 8, so it needs i + 8 <= count - 1.
    for (; i + 9 <= count; i += 8) {
        const v128_t cur = wasm_v128_load(logQ10 + i);
        const v128_t m = wasm_v128_and(wasm_i16x8_lt(cur, wasm_v128_load(logQ10 + i - 1)),
                                       wasm_i16x8_lt(cur, wasm_v128_load(logQ10 + i + 1)));
        // One bit per lane.
        for (uint32_t bits = wasm_i16x8_bitmask(m); bits != 0; bits &= bits - 1)
            valleys[n++] = static_cast<int16_t>(i + __builtin_ctz(bits));
    }
    return valleysFrom(logQ10, count, i, valleys, n);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_WASM
