// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 versions of the stable-tone detector's peak shapes (the driver of
// tone_shape_lanes.h over a segment shape and fill like SSE2's, the rho^2
// values one by one) and of the time smoothing of their correlations
// (WebAssembly with -msimd128). SIMD128 has no per-lane shifts by a count
// in each lane, nor a count of leading bits: there the quotients stay
// scalar, as segmentRho2 does (its kernel stays plain here).
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include "detect/tone_shape_lanes.h"

namespace tovra::detect {
namespace {

// Sum of the two 64-bit lanes.
[[nodiscard]] inline int64_t sum64(v128_t v) noexcept {
    return wasm_i64x2_extract_lane(v, 0) + wasm_i64x2_extract_lane(v, 1);
}

// The high halves of the unsigned 16 x 16-bit products.
[[nodiscard]] inline v128_t mulHighU16(v128_t a, v128_t b) noexcept {
    return wasm_i16x8_shuffle(wasm_u32x4_extmul_low_u16x8(a, b), wasm_u32x4_extmul_high_u16x8(a, b), 1, 3, 5, 7, 9,
                              11, 13, 15);
}

// Shapes of count bins (1..63) starting at L, P and dev, which are readable
// and writable for count rounded up to a multiple of 8.
//
// All in 16-bit lanes. With g = gh 2^16 + gl (0 <= gl < 2^16) the chord
// floor(g j / 2^16) is gh j + floor(gl j / 2^16): the low half of the first
// product plus the high half of the unsigned second, exact modulo 2^16 and
// so exact, the chord lying in [-2^15, 2^15) in the live lanes. The shift
// of x = rise - chord, which needs 17 bits, is split the same way:
// floor(x / 8) = (rise >> 3) - (chord >> 3) - [rise & 7 < chord & 7].
[[gnu::always_inline]] inline SegmentSums segmentShapeSimd128(const int16_t *L, const int16_t *P, int16_t La,
                                                              int32_t g, int32_t count, int16_t *dev) noexcept {
    const v128_t la = wasm_i16x8_splat(La);
    const v128_t gh = wasm_i16x8_splat(static_cast<int16_t>(g >> 16));
    const v128_t gl = wasm_i16x8_splat(static_cast<int16_t>(g & 0xFFFF));
    const v128_t seven = wasm_i16x8_const_splat(7);
    const v128_t lane = wasm_i16x8_const(0, 1, 2, 3, 4, 5, 6, 7);
    v128_t j16 = lane;
    v128_t dd = wasm_i32x4_const_splat(0);
    v128_t dp = wasm_i64x2_const_splat(0);
    v128_t pp = wasm_i64x2_const_splat(0);
    for (int32_t j = 0; j < count; j += 8) {
        const v128_t live = wasm_i16x8_lt(lane, wasm_i16x8_splat(static_cast<int16_t>(count - j)));
        const v128_t rise = wasm_i16x8_sub(wasm_v128_load(L + j), la);
        const v128_t chord = wasm_i16x8_add(wasm_i16x8_mul(gh, j16), mulHighU16(gl, j16));
        const v128_t borrow = wasm_i16x8_lt(wasm_v128_and(rise, seven), wasm_v128_and(chord, seven));
        const v128_t x8 = wasm_i16x8_add(wasm_i16x8_sub(wasm_i16x8_shr(rise, 3), wasm_i16x8_shr(chord, 3)), borrow);
        const v128_t d = wasm_v128_and(x8, live);
        const v128_t p = wasm_v128_and(wasm_v128_load(P + j), live);
        wasm_v128_store(dev + j, d);
        // Pairs: d^2 + d^2 <= 2^27, |d p + d p| <= 2^29, p^2 + p^2 <= 2^31 (as unsigned).
        dd = wasm_i32x4_add(dd, wasm_i32x4_dot_i16x8(d, d));
        const v128_t tdp = wasm_i32x4_dot_i16x8(d, p);
        dp = wasm_i64x2_add(dp, wasm_i64x2_add(wasm_i64x2_extend_low_i32x4(tdp), wasm_i64x2_extend_high_i32x4(tdp)));
        const v128_t tpp = wasm_i32x4_dot_i16x8(p, p);
        pp = wasm_i64x2_add(pp, wasm_i64x2_add(wasm_u64x2_extend_low_u32x4(tpp), wasm_u64x2_extend_high_u32x4(tpp)));
        j16 = wasm_i16x8_add(j16, wasm_i16x8_const_splat(8));
    }
    const v128_t ddWide = wasm_i64x2_add(wasm_u64x2_extend_low_u32x4(dd), wasm_u64x2_extend_high_u32x4(dd));
    return {sum64(ddWide), sum64(pp), sum64(dp)};
}

// rho2 into count bins from corr (writable for count rounded up to 8), 0 past them.
[[gnu::always_inline]] inline void fillSimd128(int16_t *corr, int16_t rho2, int32_t count) noexcept {
    const v128_t lane = wasm_i16x8_const(0, 1, 2, 3, 4, 5, 6, 7);
    const v128_t value = wasm_i16x8_splat(rho2);
    for (int32_t j = 0; j < count; j += 8) {
        const v128_t live = wasm_i16x8_lt(lane, wasm_i16x8_splat(static_cast<int16_t>(count - j)));
        wasm_v128_store(corr + j, wasm_v128_and(value, live));
    }
}

}  // namespace

// Eight bins per step: corr and the old value interleaved, so one 16-bit dot
// product per four bins forms the exact Q30 mix; the narrowing after the
// shift is exact.
SmoothedSummary smoothCorrelationSimd128(int16_t *smoothed, const int16_t *corr) noexcept {
    const v128_t weights = wasm_i32x4_splat(static_cast<int32_t>((static_cast<uint32_t>(kOldWeightQ15) << 16) |
                                                                 static_cast<uint32_t>(kNewWeightQ15)));
    const v128_t ones = wasm_i16x8_const_splat(1);
    v128_t sum = wasm_i32x4_const_splat(0);
    v128_t largest = wasm_i16x8_const_splat(0);
    for (int32_t k = 0; k < kToneBins; k += 8) {
        const v128_t c = wasm_v128_load(corr + k);
        const v128_t o = wasm_v128_load(smoothed + k);
        const v128_t lo = wasm_i32x4_shr(
            wasm_i32x4_dot_i16x8(wasm_i16x8_shuffle(c, o, 0, 8, 1, 9, 2, 10, 3, 11), weights), 15);
        const v128_t hi = wasm_i32x4_shr(
            wasm_i32x4_dot_i16x8(wasm_i16x8_shuffle(c, o, 4, 12, 5, 13, 6, 14, 7, 15), weights), 15);
        const v128_t v = wasm_i16x8_narrow_i32x4(lo, hi);
        wasm_v128_store(smoothed + k, v);
        sum = wasm_i32x4_add(sum, wasm_i32x4_dot_i16x8(v, ones));
        largest = wasm_i16x8_max(largest, v);
    }
    largest = wasm_i16x8_max(largest, wasm_i32x4_shuffle(largest, largest, 2, 3, 0, 1));
    largest = wasm_i16x8_max(largest, wasm_i32x4_shuffle(largest, largest, 1, 0, 3, 2));
    largest = wasm_i16x8_max(largest, wasm_i16x8_shuffle(largest, largest, 1, 0, 3, 2, 5, 4, 7, 6));
    return {simd::addAcross32(sum), static_cast<int16_t>(wasm_i16x8_extract_lane(largest, 0))};
}

void shapeAndCorrelationSimd128(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                                int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    shapeAndCorrelationWith<segmentShapeSimd128, fillSimd128, false, segmentRho2Plain>(prev, logQ10, valleys,
                                                                                       valleyCount, corr, dev);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_WASM
